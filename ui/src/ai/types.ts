// The AI request and result every part of the program uses, and the error of a reached spending cap.
import { KindError } from '../shell/errors';

export interface TextBlock {
  type: 'text';
  text: string;
}

export interface ImageBlock {
  type: 'image';
  source: { type: 'base64'; media_type: string; data: string };
}

export type ContentBlock = TextBlock | ImageBlock;

export interface AiRequest {
  /** What the call is for; the `kind` of its usage row. */
  kind: string;
  content: string | ContentBlock[];
  system?: string;
  /** A model id; absent means the configured main model. Ids containing "haiku" ask for the quick one. */
  model?: string;
  /** Default 2000. */
  maxTokens?: number;
  /** Above 0: the provider's web search is offered, at most this many uses. */
  webSearches?: number;
}

export interface AiResult {
  text: string;
  costUsd: number;
}

export type AiProvider = 'claude' | 'openai' | 'gemini';

/** This month's spending cap is reached; thrown before any request is made. */
export class BudgetError extends KindError {
  constructor(message: string) {
    super('budget', message);
    this.name = 'BudgetError';
  }
}
