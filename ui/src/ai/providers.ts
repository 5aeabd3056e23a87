// OpenAI and Google Gemini behind the same request and result as Claude. Loaded only when the user
// picks one of them, so this chunk stays out of the main bundle.

import { httpFetch, type HttpResponse } from '../shell/http';
import { explainedError } from '../kit/failures';
import { KindError } from '../shell/errors';
import { redact, redactedError } from '../shell/redact';
import { getSecret } from '../store/secrets';
import type { Settings } from '../store/settings';
import { apiMessage, jsonOrNull, sendWithRetry } from './retry';
import type { AiProvider, AiRequest, AiResult, ContentBlock } from './types';
import { count, insertUsage } from './usage';

export const OPENAI_BASE = 'https://api.openai.com';
export const GEMINI_BASE = 'https://generativelanguage.googleapis.com';

export type OtherProvider = Exclude<AiProvider, 'claude'>;

export const PROVIDER_NAME: Record<AiProvider, string> = { claude: 'Claude', openai: 'OpenAI', gemini: 'Gemini' };

/** US dollars per million tokens, input and output. */
export const PROVIDER_PRICES: Record<string, { input: number; output: number }> = {
  'gpt-6-astra': { input: 10, output: 50 },
  'gpt-6.1-sol': { input: 2, output: 10 },
  'gpt-6-luna': { input: 0.1, output: 0.5 },
  'gpt-5.6-luna': { input: 0.2, output: 1.2 },
  'gpt-5.4-nano': { input: 0.2, output: 1.25 },
  'gemini-4-argon': { input: 2, output: 10 },
  'gemini-3.1-pro-preview': { input: 2, output: 12 },
  'gemini-3.8-flash': { input: 0.75, output: 3.75 },
  'gemini-3.5-flash-lite': { input: 0.3, output: 2.5 },
  'gemini-2.5-flash-lite': { input: 0.1, output: 0.4 },
};

/** Dollars per 1000 web searches. */
export const SEARCH_PRICE_PER_1K: Record<OtherProvider, number> = { openai: 10, gemini: 14 };

const MODEL_KEYS: Record<OtherProvider, { main: 'openaiModel' | 'geminiModel'; fast: 'openaiFastModel' | 'geminiFastModel' }> = {
  openai: { main: 'openaiModel', fast: 'openaiFastModel' },
  gemini: { main: 'geminiModel', fast: 'geminiFastModel' },
};

const KEY_NAME = { openai: 'openai_api_key', gemini: 'gemini_api_key' } as const;

const cutOff = (name: string) =>
  `${name}'s answer was cut off before it finished. Try again; if it keeps happening, tell me which step.`;

/** The provider's quick model when the request asks for a "haiku" model, else its main model. */
export function modelFor(provider: OtherProvider, request: AiRequest, settings: Settings): string {
  const keys = MODEL_KEYS[provider];
  return /haiku/i.test(request.model ?? '') ? settings[keys.fast] : settings[keys.main];
}

/** Room for the longer answers of these providers: four times the Claude limit, at least 8000. */
export function outputLimit(request: AiRequest): number {
  return Math.max((request.maxTokens || 2000) * 4, 8000);
}

function blocksOf(content: AiRequest['content']): ContentBlock[] {
  return typeof content === 'string' ? [{ type: 'text', text: content }] : content;
}

export function providerCost(
  provider: OtherProvider,
  model: string,
  tokens: { input: number; output: number; searches: number },
  settings: Settings,
): number {
  const price = PROVIDER_PRICES[model] ?? { input: settings.priceInputPerMTok, output: settings.priceOutputPerMTok };
  return (
    (tokens.input / 1_000_000) * price.input +
    (tokens.output / 1_000_000) * price.output +
    (tokens.searches / 1000) * SEARCH_PRICE_PER_1K[provider]
  );
}

async function keyOf(provider: OtherProvider, missing: string): Promise<string> {
  const key = await getSecret(KEY_NAME[provider]);
  if (!key) throw new KindError('api_key', missing);
  return key;
}

const nameOfUrl = (url: string) => (url.startsWith(OPENAI_BASE) ? PROVIDER_NAME.openai : PROVIDER_NAME.gemini);

// Busy (429) and server-side (5xx) answers are tried again; the last one is what the caller sees.
async function post(url: string, headers: Record<string, string>, body: unknown, key: string): Promise<HttpResponse> {
  const payload = JSON.stringify(body);
  try {
    return await sendWithRetry(
      () => httpFetch(url, { method: 'POST', headers, body: payload }),
      (status) => status === 429 || status >= 500,
      nameOfUrl(url),
    );
  } catch (e) {
    throw explainedError({ ai: nameOfUrl(url) }, redactedError(e, [key]));
  }
}

async function answerOf(res: HttpResponse, name: string, key: string): Promise<Record<string, any>> {
  const data = await jsonOrNull(res);
  if (!res.ok) throw explainedError({ ai: name }, redact(apiMessage(data) || `${name} API error ${res.status}`, [key]), res.status);
  if (!data) throw new Error(`${name}'s answer couldn't be read.`);
  return data;
}

async function record(
  provider: OtherProvider,
  request: AiRequest,
  model: string,
  tokens: { input: number; output: number; searches: number },
  settings: Settings,
  key: string,
): Promise<number> {
  const costUsd = providerCost(provider, model, tokens, settings);
  await insertUsage({
    kind: request.kind,
    // The model id is the user's own text; it must not carry a pasted key into the table.
    model: redact(model, [key]),
    inputTokens: tokens.input,
    outputTokens: tokens.output,
    webSearches: tokens.searches,
    costUsd,
  });
  return costUsd;
}

export async function callOpenAI(request: AiRequest, settings: Settings): Promise<AiResult> {
  const key = await keyOf('openai', 'Add your OpenAI API key in Settings → AI Assistance first.');
  const model = modelFor('openai', request, settings);
  const body: Record<string, unknown> = {
    model,
    input: [
      {
        role: 'user',
        content: blocksOf(request.content).map((b) =>
          b.type === 'text'
            ? { type: 'input_text', text: b.text }
            : { type: 'input_image', image_url: `data:${b.source.media_type};base64,${b.source.data}` },
        ),
      },
    ],
    max_output_tokens: outputLimit(request),
  };
  if (request.system) body.instructions = request.system;
  if ((request.webSearches ?? 0) > 0) body.tools = [{ type: 'web_search' }];

  const res = await post(
    `${OPENAI_BASE}/v1/responses`,
    { 'content-type': 'application/json', authorization: `Bearer ${key}` },
    body,
    key,
  );
  const data = await answerOf(res, 'OpenAI', key);
  const output: any[] = Array.isArray(data.output) ? data.output : [];
  const tokens = {
    input: count(data.usage?.input_tokens),
    output: count(data.usage?.output_tokens),
    searches: output.filter((o) => o?.type === 'web_search_call').length,
  };
  const costUsd = await record('openai', request, model, tokens, settings, key);
  if (data.status === 'incomplete' && data.incomplete_details?.reason === 'max_output_tokens') {
    throw new KindError('cut_off', cutOff('OpenAI'));
  }
  let text = '';
  for (const item of output) {
    if (item?.type !== 'message' || !Array.isArray(item.content)) continue;
    for (const c of item.content) if (c?.type === 'output_text' && typeof c.text === 'string') text += c.text;
  }
  return { text, costUsd };
}

const reasonWords = (reason: string) => reason.toLowerCase().replace(/_/g, ' ');

export async function callGemini(request: AiRequest, settings: Settings): Promise<AiResult> {
  const key = await keyOf('gemini', 'Add your Gemini API key in Settings → AI Assistance first.');
  const model = modelFor('gemini', request, settings);
  const body: Record<string, unknown> = {
    contents: [
      {
        role: 'user',
        parts: blocksOf(request.content).map((b) =>
          b.type === 'text' ? { text: b.text } : { inlineData: { mimeType: b.source.media_type, data: b.source.data } },
        ),
      },
    ],
    generationConfig: { maxOutputTokens: outputLimit(request) },
  };
  if (request.system) body.systemInstruction = { parts: [{ text: request.system }] };
  if ((request.webSearches ?? 0) > 0) body.tools = [{ google_search: {} }];

  // The key goes in a header, never in the address, so no error text can quote it.
  const res = await post(
    `${GEMINI_BASE}/v1beta/models/${encodeURIComponent(model)}:generateContent`,
    { 'content-type': 'application/json', 'x-goog-api-key': key },
    body,
    key,
  );
  const data = await answerOf(res, 'Gemini', key);
  const candidate = Array.isArray(data.candidates) ? data.candidates[0] : undefined;
  const meta = data.usageMetadata;
  const queries = candidate?.groundingMetadata?.webSearchQueries;
  const tokens = {
    input: count(meta?.promptTokenCount),
    output: count(meta?.candidatesTokenCount) + count(meta?.thoughtsTokenCount),
    searches: Array.isArray(queries) && queries.length > 0 ? 1 : 0,
  };
  const costUsd = await record('gemini', request, model, tokens, settings, key);
  const finish = typeof candidate?.finishReason === 'string' ? candidate.finishReason : '';
  if (finish === 'MAX_TOKENS') throw new KindError('cut_off', cutOff('Gemini'));

  const parts: any[] = Array.isArray(candidate?.content?.parts) ? candidate.content.parts : [];
  const text = parts.filter((p) => !p?.thought && typeof p?.text === 'string').map((p) => p.text).join('');
  if (!text && finish && finish !== 'STOP') throw new Error(`Gemini didn't answer (${reasonWords(finish)}).`);
  // A blocked prompt comes back with no candidate at all; that is a refusal, not an empty answer.
  const blocked = data.promptFeedback?.blockReason;
  if (!candidate && typeof blocked === 'string' && blocked) throw new Error(`Gemini didn't answer (${reasonWords(blocked)}).`);
  return { text, costUsd };
}

// Models that are not for plain text answers, or dated snapshots of one.
const EXCLUDE =
  /audio|realtime|tts|transcribe|image|embedding|search-preview|instruct|vision|live|dalle|whisper|moderation|codex|computer|exp|-\d{4}-\d{2}-\d{2}/i;
const SMALL = /mini|nano|luna/i;

/** The first number in an id (digits with an optional decimal part), 0 when none. */
export function versionOf(id: string): number {
  const m = /\d+(?:\.\d+)?/.exec(id);
  return m ? Number(m[0]) : 0;
}

/** The newest id that matches include and none of the excludes (ties: the shorter id), or "". */
export function pick(ids: readonly string[], include: RegExp, ...exclude: RegExp[]): string {
  const fit = ids.filter((id) => include.test(id) && !exclude.some((x) => x.test(id)));
  fit.sort((a, b) => versionOf(b) - versionOf(a) || a.length - b.length);
  return fit[0] ?? '';
}

async function listModels(provider: OtherProvider, key: string): Promise<string[]> {
  const name = PROVIDER_NAME[provider];
  const url = provider === 'openai' ? `${OPENAI_BASE}/v1/models` : `${GEMINI_BASE}/v1beta/models?pageSize=200`;
  const headers: Record<string, string> = provider === 'openai' ? { authorization: `Bearer ${key}` } : { 'x-goog-api-key': key };
  let res: HttpResponse;
  try {
    res = await httpFetch(url, { method: 'GET', headers });
  } catch (e) {
    throw explainedError({ ai: name }, redactedError(e, [key]));
  }
  const data = await jsonOrNull(res);
  if (!res.ok) throw explainedError({ ai: name }, redact(apiMessage(data) || `${name} said ${res.status}. Check the key.`, [key]), res.status);
  if (provider === 'openai') {
    const items: any[] = Array.isArray(data?.data) ? data!.data : [];
    return items.map((m) => m?.id).filter((id): id is string => typeof id === 'string');
  }
  const models: any[] = Array.isArray(data?.models) ? data!.models : [];
  return models
    .filter((m) => Array.isArray(m?.supportedGenerationMethods) && m.supportedGenerationMethods.includes('generateContent'))
    .map((m) => m?.name)
    .filter((n): n is string => typeof n === 'string')
    .map((n) => n.replace(/^models\//, ''));
}

export interface ProviderCheck {
  model: string;
  fast: string;
  note: string;
}

/** Checks the stored key by listing the company's models, and proposes a main and a quick model. */
export async function checkProvider(provider: OtherProvider, settings: Settings): Promise<ProviderCheck> {
  const name = PROVIDER_NAME[provider];
  const key = await keyOf(provider, `Add your ${name} API key first.`);
  const ids = await listModels(provider, key);
  const keys = MODEL_KEYS[provider];
  const currentMain = settings[keys.main];
  const currentFast = settings[keys.fast];

  let main = ids.includes(currentMain) ? currentMain : '';
  let fast = ids.includes(currentFast) ? currentFast : '';
  if (provider === 'openai') {
    main ||= pick(ids, /^gpt-\d/, EXCLUDE, SMALL) || pick(ids, /^gpt-\d/, EXCLUDE);
    fast ||= pick(ids, /^gpt-\d.*(?:mini|nano|luna)/, EXCLUDE);
  } else {
    main ||= pick(ids, /^gemini-.*pro/, EXCLUDE);
    fast ||= pick(ids, /^gemini-.*flash/, EXCLUDE);
  }
  if (!main) throw new Error(`The key works, but none of ${name}'s models fit. Type a model name in the Model field.`);
  fast ||= main;

  const changed: string[] = [];
  if (main !== currentMain) changed.push(`main model set to ${main}`);
  if (fast !== currentFast) changed.push(`quick model set to ${fast}`);
  return { model: main, fast, note: changed.length ? ` Updated: ${changed.join(', ')}.` : '' };
}
