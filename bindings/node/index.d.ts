/// <reference types="node" />
/** OrvixLib's calls for Node.js: each opens one connection to the
 * OrvixService on 127.0.0.1, sends one text and returns its reply. */

export declare const Result: { readonly OK: 0; readonly REFUSED: 1; readonly FAILED: -1 };
export type ResultCode = 0 | 1 | -1;

/** The longest text a call sends: the client id, "|" and the payload. */
export declare const REQUEST_TEXT_LIMIT: 16383;

export interface CallOptions {
  /** The client id written at the head of the text; the plain call (id 0) without one. */
  clientId?: number;
  /** The most reply bytes taken (4096 by default); a longer reply is cut to it. */
  capacity?: number;
  /** Resolve with the result code rather than reject when the call fails. */
  resolveOnFailure?: boolean;
}

export interface Reply {
  result: ResultCode;
  /** The reply's bytes (empty unless the result is OK). */
  bytes: Buffer;
  /** The bytes as UTF-8 text. */
  text: string;
}

/** A call that returned REFUSED or FAILED; `result` says which. */
export declare class OrvixError extends Error {
  readonly result: ResultCode;
  constructor(result: ResultCode, message: string);
}

export declare function initialize(port: number, options?: CallOptions): Promise<Reply>;
export declare function initializeSync(port: number, options?: CallOptions): Reply;
export declare function request(payload: string | Uint8Array, options?: CallOptions): Promise<Reply>;
export declare function requestSync(payload: string | Uint8Array, options?: CallOptions): Reply;
/** The library file loaded: the package's own, or the one ORVIX_LIBRARY names. */
export declare function libraryPath(): string;
export declare const version: string;
