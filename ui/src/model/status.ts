/** The status of one forward item as the status event carries it. */
export type ClientForwardStatus =
  | { type: 'connecting' }
  | { type: 'active' }
  | { type: 'error'; error_name: string; error: string };

/** The content of the native side's `app_event`. */
export type AppEvent = { type: 'forwardsStatus'; payload: Record<string, ClientForwardStatus> };
