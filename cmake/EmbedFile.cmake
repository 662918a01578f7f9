# Writes OUTPUT, a C++ source whose function NAME returns the bytes of INPUT.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Made by cmake/EmbedFile.cmake from ${INPUT}: edit that file, not this.\n"
  "#include <string>\n"
  "namespace cli {\n"
  "namespace { const char kBytes[] = {${bytes}}; }\n"
  "const std::string& ${NAME}() {\n"
  "    static const std::string text(kBytes, sizeof kBytes);\n"
  "    return text;\n"
  "}\n"
  "}  // namespace cli\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
