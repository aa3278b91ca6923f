// deckview's replacements for Emscripten library functions.
//
// fd_pread as Emscripten 3.1.6 ships it keeps only the low 32 bits of the
// offset, read as a signed number: records past 2 GiB would be read from the
// wrong place. This one takes the whole offset (exact up to 2^53).
mergeInto(LibraryManager.library, {
  fd_pread__deps: ['$SYSCALLS'],
  fd_pread: function (fd, iov, iovcnt, offset_low, offset_high, pnum) {
    var stream = SYSCALLS.getStreamFromFD(fd);
    var offset = offset_high * 4294967296 + (offset_low >>> 0);
    var num = SYSCALLS.doReadv(stream, iov, iovcnt, offset);
    HEAP32[pnum >> 2] = num;
    return 0;
  },
});
