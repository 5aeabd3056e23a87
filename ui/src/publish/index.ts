// Web publishing's entry points that other parts of the program call.

export { briefAnswersFor } from './brief';
export type { BriefAnswers } from './brief';
