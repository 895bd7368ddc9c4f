import { App, ConfigProvider, theme } from 'antd';
import { Provider } from 'jotai';
import { StrictMode, Suspense } from 'react';
import { AppRoot } from './AppRoot';

/** The page's root: nothing is shown while the settings or the project are still loading. */
export function Root() {
  return (
    <StrictMode>
      <ConfigProvider theme={{ algorithm: theme.darkAlgorithm }}>
        <App className="h-full">
          <Provider>
            <Suspense fallback={null}>
              <AppRoot />
            </Suspense>
          </Provider>
        </App>
      </ConfigProvider>
    </StrictMode>
  );
}
