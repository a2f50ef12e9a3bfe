// How every module of the interface reaches the launcher.
//
// Inside the launcher window the shell injects its call function
// (window.__morviCall) and its runtime (window.runtime) before any module
// runs; the generated binding module then has one function per bound method.
// In an ordinary browser neither exists and getNativeBackend() is null.

let nativeModule = null;

if (typeof window !== 'undefined' && typeof window.__morviCall === 'function' && window.runtime) {
  try {
    nativeModule = await import('./bindings/app.js');
  } catch (err) {
    console.error('[backend] binding module failed to load', err);
    nativeModule = null;
  }
}

// The generated binding module inside the launcher window; otherwise an App
// object published by the shell in its binding namespace, when present;
// otherwise null.
export function getNativeBackend() {
  if (typeof window === 'undefined') return null;
  if (nativeModule) return nativeModule;
  const published = window.morvi && window.morvi.App;
  return published || null;
}

// The shell's window runtime (events and window operations), or null.
export function getRuntime() {
  if (typeof window === 'undefined' || !getNativeBackend()) return null;
  return window.runtime || null;
}

// What a user reads when an action needs a method this build does not have.
export const NOT_IN_THIS_BUILD = 'This is not in this version of the launcher.';

// Calls a bound method by name. A method that this build does not have is a
// rejected call, like any other failure, so callers need one error path; its
// text says so in words (the method's name is in `method`, for the console).
export function callBackend(backend, name, ...args) {
  const fn = backend && backend[name];
  if (typeof fn !== 'function') {
    const err = new Error(NOT_IN_THIS_BUILD);
    err.code = 'not-built';
    err.method = name;
    return Promise.reject(err);
  }
  try {
    return Promise.resolve(fn.apply(backend, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Calls a bound method that the caller may cancel with `signal` (an
// AbortSignal): in the launcher window an abort asks the launcher to stop
// the call, which then ends with its own answer (usually an error saying it
// was cancelled). A signal aborted already calls nothing and rejects. Other
// backends (the preview, tests' stand-ins) get the plain call.
export function callCancellable(backend, name, args, signal) {
  if (signal && signal.aborted) {
    const err = new Error('cancelled');
    err.code = 'cancelled';
    return Promise.reject(err);
  }
  const names = typeof window !== 'undefined' ? window.__morviMethods : null;
  if (backend && backend === nativeModule && Array.isArray(names) && names.includes(name)) {
    return window.__morviCall(names.indexOf(name), args, signal);
  }
  return callBackend(backend, name, ...args);
}

// True when the backend has the bound method.
export function hasMethod(backend, name) {
  return !!backend && typeof backend[name] === 'function';
}
