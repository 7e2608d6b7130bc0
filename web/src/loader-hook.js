// The VRML reader parses a document into a node tree and builds the scene
// from it in one call. The bundle patches the reader (see build.mjs) to hand
// its tree to seeTree between the two steps, so that the page can change it
// and read what the reader leaves out (viewpoints).
let watcher = null;

// Called by the patched reader with the parsed tree; returns it.
export function seeTree(tree) {
  if (watcher) watcher(tree);
  return tree;
}

// Runs parse() with `watch` seeing the tree the reader parses.
export function viewTree(watch, parse) {
  watcher = watch;
  try {
    return parse();
  } finally {
    watcher = null;
  }
}
