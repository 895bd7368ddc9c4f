import { afterEach, describe, expect, it, vi } from 'vitest';
import { newId } from './newId';

afterEach(() => vi.restoreAllMocks());

describe('newId', () => {
  it('maps each random byte by its low six bits', () => {
    const bytes = [0, 25, 26, 51, 52, 61, 62, 63, 64, 255, 128 + 27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1];
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint8Array).set(bytes);
      return array;
    });
    expect(newId()).toBe('AZaz09_-A-bAAAAAAAAAB');
  });

  it('gives 21 characters of the alphabet, different each time', () => {
    const ids = new Set(Array.from({ length: 1000 }, newId));
    expect(ids.size).toBe(1000);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });
});
