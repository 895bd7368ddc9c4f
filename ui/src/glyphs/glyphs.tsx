/** The page's own white 24 by 24 glyphs for the window buttons and the context menu. */
import type { ReactNode } from 'react';

function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="white" strokeWidth="1.5" aria-hidden="true">
      {children}
    </svg>
  );
}

export const MinimizeGlyph = () => (
  <Glyph>
    <path d="M5 12.5 H19" />
  </Glyph>
);

export const MaximizeGlyph = () => (
  <Glyph>
    <rect x="5.5" y="5.5" width="13" height="13" />
  </Glyph>
);

export const RestoreGlyph = () => (
  <Glyph>
    <rect x="5.5" y="8.5" width="10" height="10" />
    <path d="M8.5 8.5 V5.5 H18.5 V15.5 H15.5" />
  </Glyph>
);

export const CloseGlyph = () => (
  <Glyph>
    <path d="M6 6 L18 18 M18 6 L6 18" />
  </Glyph>
);

export const SettingsGlyph = () => (
  <Glyph>
    <path
      fill="white"
      stroke="none"
      fillRule="evenodd"
      d="M19.71 9.87 L22.34 10.19 L22.34 13.81 L19.71 14.13 L18.96 15.94 L20.59 18.04 L18.04 20.59 L15.94 18.96 L14.13 19.71 L13.81 22.34 L10.19 22.34 L9.87 19.71 L8.06 18.96 L5.96 20.59 L3.41 18.04 L5.04 15.94 L4.29 14.13 L1.66 13.81 L1.66 10.19 L4.29 9.87 L5.04 8.06 L3.41 5.96 L5.96 3.41 L8.06 5.04 L9.87 4.29 L10.19 1.66 L13.81 1.66 L14.13 4.29 L15.94 5.04 L18.04 3.41 L20.59 5.96 L18.96 8.06 Z M15.2 12 A3.2 3.2 0 1 0 8.8 12 A3.2 3.2 0 1 0 15.2 12 Z"
    />
  </Glyph>
);

export const CopyGlyph = () => (
  <Glyph>
    <rect x="8.5" y="8.5" width="11" height="12" rx="1.5" />
    <path d="M15.5 5.5 V4.5 A1 1 0 0 0 14.5 3.5 H5.5 A1 1 0 0 0 4.5 4.5 V15.5 A1 1 0 0 0 5.5 16.5 H8.5" />
  </Glyph>
);

export const PasteGlyph = () => (
  <Glyph>
    <path d="M9 4.5 H6.5 A1 1 0 0 0 5.5 5.5 V19.5 A1 1 0 0 0 6.5 20.5 H17.5 A1 1 0 0 0 18.5 19.5 V5.5 A1 1 0 0 0 17.5 4.5 H15" />
    <rect x="9" y="3" width="6" height="3" rx="1" />
    <path d="M9 11 H15 M9 14.5 H15" />
  </Glyph>
);
