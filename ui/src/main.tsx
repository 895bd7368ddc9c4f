import { createRoot } from 'react-dom/client';
import { loadedStore } from './app/loadedStore';
import { preloadAfterFirstFrame } from './app/preload';
import { Root } from './app/Root';
import './index.css';

void loadedStore().then((store) => createRoot(document.getElementById('root')!).render(<Root store={store} />));
preloadAfterFirstFrame();
