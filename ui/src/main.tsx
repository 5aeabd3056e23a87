import { render } from 'preact';
import { App } from './shell/App';
import './style/app.css';

render(<App />, document.getElementById('root')!);
