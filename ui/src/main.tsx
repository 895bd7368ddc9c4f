import { createRoot } from 'react-dom/client';
import { preloadAfterFirstFrame } from './app/preload';
import { Root } from './app/Root';
import './index.css';

createRoot(document.getElementById('root')!).render(<Root />);
preloadAfterFirstFrame();
