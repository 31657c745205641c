import { mount } from 'svelte';
import './styles/app.css';
import App from './App.svelte';
import { connectBackend } from './lib/bridge';
import { createPage } from './lib/app';

// The screen waits this long at most for its two type faces; past it, text shows in a fallback face
// first and changes when the face arrives.
const FACES_WAIT_MS = 500;

function localStorageOrNothing(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function facesLoaded(): Promise<void> {
  const faces = ['600 16px "Cinzel Variable"', '400 16px "EB Garamond Variable"'];
  const loaded = Promise.all(faces.map((face) => document.fonts.load(face))).then(
    () => {},
    () => {},
  );
  const limit = new Promise<void>((resolve) => setTimeout(resolve, FACES_WAIT_MS));
  return Promise.race([loaded, limit]);
}

/** Builds the screen over the first frame of index.html, which shows the same scene. */
export async function start(): Promise<void> {
  const page = createPage(connectBackend(window), localStorageOrNothing());
  await facesLoaded();
  mount(App, { target: document.getElementById('app')!, props: { page } });
  document.getElementById('first-frame')?.remove();
}
