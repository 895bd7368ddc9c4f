import type { FormRule } from 'antd';

const validPort: FormRule = { type: 'integer', min: 1, max: 65535, message: 'Port is invalid' };

export const optionalPortRules: FormRule[] = [validPort];
export const portRules: FormRule[] = [{ required: true, message: 'Port is required' }, validPort];

export const required = (message: string): FormRule[] => [{ required: true, message }];

/** A host field the user emptied has no value (the default host), not the empty text. */
export const absentWhenEmpty = (value: string | undefined) => (value === '' ? undefined : value);
