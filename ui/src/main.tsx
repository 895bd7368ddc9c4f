import { createRoot } from 'react-dom/client';
import { Root } from './app/Root';
import './index.css';

createRoot(document.getElementById('root')!).render(<Root />);
