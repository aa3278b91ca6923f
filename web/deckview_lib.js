// deckview's imports: what the engine asks of the JavaScript side while its
// exports run (engine/exports.cpp). The session (session.js) sets the
// module's deckviewRead and deckviewWrite to its own current File and sink.
mergeInto(LibraryManager.library, {
  // The bytes of the File in slot `deck` (Protocol.files) from `offset` (a double: past 4 GiB) on, `length` at most,
  // written at `at`; returns how many.
  dv_read_bytes: function (deck, offset, at, length) {
    return Module.deckviewRead(deck, offset, at, length);
  },
  // Output bytes at `at`, handed on.
  dv_write_bytes: function (at, length) {
    Module.deckviewWrite(at, length);
  },
});
