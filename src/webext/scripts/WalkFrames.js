// Touches every window of the frame tree from the main frame, sub-frames of
// cross-origin parents included, so that every frame becomes known.
(function walk(w) { for (var i = 0; i < w.length; i++) walk(w[i]); })(window);
