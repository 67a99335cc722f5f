// Allocations the leak checker of sanitized test builds looks past, in every
// test executable: they belong to libraries the SDK calls, and those
// libraries keep them for the life of the process.
// - fontconfig loses a block while it parses its configuration files on the
//   first match (fonts, text nodes, and every database start-up through its
//   text prototype).
// - Mesa's software driver keeps a few bytes of a failed assembly program on
//   the process's context, and a few small blocks from compiling client
//   arrays of points, quads and polygons into display lists, which it loses
//   when the lists are deleted.
// - OpenSceneGraph's txp plugin (the TerraPage oracle) loses the parser
//   callbacks of every archive it opens.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:swrast_dri.so\n"
           "leak:osgdb_txp.so\n";
}
