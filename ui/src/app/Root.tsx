import { App, ConfigProvider, theme } from 'antd';
import { Provider } from 'jotai';
import { StrictMode, Suspense } from 'react';
import { AppRoot } from './AppRoot';
import type { Store } from './loadedStore';

/** The page's root, over the store that holds the loaded settings and project; nothing is shown while something loads. */
export function Root({ store }: { store: Store }) {
  return (
    <StrictMode>
      <ConfigProvider theme={{ algorithm: theme.darkAlgorithm }}>
        <App className="h-full">
          <Provider store={store}>
            <Suspense fallback={null}>
              <AppRoot />
            </Suspense>
          </Provider>
        </App>
      </ConfigProvider>
    </StrictMode>
  );
}
