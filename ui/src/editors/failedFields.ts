import { createContext } from 'react';

/** A field's path in its form, e.g. ["forwards", 0, "ports", "http-TCP-80", "localPort"]. */
export type FieldPath = (string | number)[];

/**
 * The fields whose checks failed at the form's last submit (a new list each time), so that a part that hides
 * fields, such as a folded panel, can show the ones with an error.
 */
export const FailedFields = createContext<FieldPath[]>([]);
