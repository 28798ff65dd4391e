/// <reference types="node" />
/** orvixlib/testing: FakeService, a scripted, recording orvix-service for a host's tests. */

export type Rule = Record<string, unknown>;
export type Answer = Record<string, unknown>;

export interface Exchange {
  time: string;
  id: number | null;
  kind: 'init' | 'request' | 'other' | null;
  request: Buffer | null;
  reply: Buffer | null;
  requestText: string | null;
  payload: string | null;
  rule: string | null;
  durationMs: number;
  ended: string;
  nearest: { rule: string; differing: string[] }[];
}

export interface RuleOptions { default?: Answer | Rule; strict?: boolean }

export declare class ServiceError extends Error {}

export declare class FakeService {
  constructor(rules?: Rule[] | null, options?: RuleOptions & { service?: string });
  /** One service for the whole process, ended with it. */
  static shared(): Promise<FakeService>;
  readonly port: number;
  readonly recordPath: string;
  log: string;
  start(): Promise<FakeService>;
  stop(): Promise<void>;
  unref(): void;
  answer(rules: Rule[], options?: RuleOptions): Promise<unknown>;
  scope(clientId?: number): ServiceScope;
  exchanges(): Exchange[];
}

export declare class ServiceScope {
  readonly service: FakeService;
  readonly clientId: number;
  readonly port: number;
  answer(rules: Rule[], options?: RuleOptions): Promise<void>;
  add(rules: Rule[]): Promise<unknown>;
  reset(): Promise<void>;
  exchanges(): Exchange[];
  unmatched(): Exchange[];
  waitFor(count: number, match?: Record<string, unknown>, options?: { withinMs?: number; ended?: string }): Promise<Exchange[]>;
  assertCount(count: number, match?: Record<string, unknown>, options?: { withinMs?: number; ended?: string }): Promise<void>;
  assertOrder(...payloads: string[]): void;
  close(): Promise<void>;
}

export declare function nextClientId(): number;
export declare function packagedService(): string;
export declare function reply(text: string | Buffer, extra?: Answer): Answer;
export declare function close(extra?: Answer): Answer;
export declare function reset(extra?: Answer): Answer;
export declare function hang(): Answer;
