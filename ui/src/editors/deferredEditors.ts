/** The editors as the panels show them: each loads its code when first opened, or earlier through `preloadEditors`. */
import { deferred } from '../app/deferred';

const forwardEditor = deferred(() => import('./ForwardDrawer').then((module) => module.ForwardDrawer));
const categoryEditor = deferred(() => import('./CategoryDrawer').then((module) => module.CategoryDrawer));
const connectionEditor = deferred(() => import('./ConnectionDrawer').then((module) => module.ConnectionDrawer));

export const ForwardEditor = forwardEditor.Deferred;
export const CategoryEditor = categoryEditor.Deferred;
export const ConnectionEditor = connectionEditor.Deferred;

export const preloadEditors = () =>
  Promise.all([forwardEditor.preload(), categoryEditor.preload(), connectionEditor.preload()]);
