import { render } from 'preact';
import { App } from './app/App';
import './style/app.css';

render(<App />, document.getElementById('root')!);
