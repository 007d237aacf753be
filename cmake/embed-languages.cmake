# Writes OUTPUT: a C++ table of the translation files in DIR (name, content),
# so that the tool carries them in itself.
file(GLOB files RELATIVE ${DIR} ${DIR}/*.toml)
list(SORT files)
set(body "// Generated from tools/quolvera/languages by cmake/embed-languages.cmake.\n#include \"translations.h\"\n\nnamespace quolvera::tool {\n\nconst std::vector<EmbeddedFile>& EmbeddedTranslationFiles() {\n  static const std::vector<EmbeddedFile> files = {\n")
foreach(f ${files})
  file(READ ${DIR}/${f} content)
  string(APPEND body "      {\"languages/${f}\", R\"QLVTEXT(${content})QLVTEXT\"},\n")
endforeach()
string(APPEND body "  };\n  return files;\n}\n\n}  // namespace quolvera::tool\n")
file(WRITE ${OUTPUT}.new "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
