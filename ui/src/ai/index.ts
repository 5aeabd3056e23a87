// The AI module: every AI request of the program goes through `callClaude`.

export {
  CLAUDE_MESSAGES_URL,
  CLAUDE_PRICES,
  QUICK_CLAUDE_MODEL,
  aiReady,
  buildBody,
  callClaude,
  checkBudget,
  claudeCost,
  claudeHeaders,
  claudeWhy,
  logUsage,
  monthSpend,
  testClaudeKey,
} from './claude';
export type { ClaudeBody, ClaudeUsage } from './claude';
export { NOT_JSON, extractJson, imageBlock, textOf } from './json';
export { onRetry, retryText } from './retry';
export { BudgetError } from './types';
export type { AiProvider, AiRequest, AiResult, ContentBlock, ImageBlock, TextBlock } from './types';
