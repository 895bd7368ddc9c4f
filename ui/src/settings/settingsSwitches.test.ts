import { describe, expect, it } from 'vitest';
import type { AppSettings } from '../model/settings';
import { switchUnsafeSsh, switchUpdateCheck, switchUpdateInstall } from './settingsSwitches';

const settings = (check: boolean, install: boolean, unsafe = false): AppSettings => ({
  startupUpdateCheck: check,
  startupUpdateInstall: install,
  enableUnsafeSsh: unsafe,
});

describe('settings switches', () => {
  it.each([
    { name: 'check on', change: switchUpdateCheck(true), from: settings(false, false), to: settings(true, true) },
    { name: 'check off', change: switchUpdateCheck(false), from: settings(true, true), to: settings(false, false) },
    { name: 'install on while check off', change: switchUpdateInstall(true), from: settings(false, false), to: settings(true, true) },
    { name: 'install off leaves check', change: switchUpdateInstall(false), from: settings(true, true), to: settings(true, false) },
    { name: 'install off with check off', change: switchUpdateInstall(false), from: settings(false, true), to: settings(false, false) },
    { name: 'unsafe ssh on', change: switchUnsafeSsh(true), from: settings(true, false), to: settings(true, false, true) },
    { name: 'unsafe ssh off', change: switchUnsafeSsh(false), from: settings(false, true, true), to: settings(false, true) },
  ])('$name', ({ change, from, to }) => {
    const before = structuredClone(from);
    expect(change(from)).toEqual(to);
    expect(from).toEqual(before);
  });
});
