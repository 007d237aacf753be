# The public-domain LZMA SDK, compiled from the source of Debian's lzma
# package (scripts/install-deps unpacks it below build/third_party/lzma):
# quolvera_lzma_codec is its decoder, its x86 branch converter and its
# encoder (single-threaded: the tool compresses chunks on threads of its
# own; tools/quolvera/writer/lzma_enc_chunk.c compiles LzmaEnc.c with the
# function that codes a chunk after its history), for the tools, the tests
# and the fuzzers. The LZMA stub builds the
# decoder apart, for size (runtime/data).
set(QUOLVERA_LZMA_SOURCE ${CMAKE_SOURCE_DIR}/build/third_party/lzma/C)
if(NOT EXISTS ${QUOLVERA_LZMA_SOURCE}/LzmaDec.c)
  message(FATAL_ERROR "the LZMA SDK's source is missing: run scripts/install-deps")
endif()
if(NOT TARGET quolvera_lzma_codec)
  add_library(quolvera_lzma_codec STATIC ${QUOLVERA_LZMA_SOURCE}/LzmaDec.c ${QUOLVERA_LZMA_SOURCE}/Bra86.c
    ${CMAKE_SOURCE_DIR}/tools/quolvera/writer/lzma_enc_chunk.c ${QUOLVERA_LZMA_SOURCE}/LzFind.c)
  target_compile_definitions(quolvera_lzma_codec PRIVATE _7ZIP_ST)
  target_compile_options(quolvera_lzma_codec PRIVATE -w)
  target_include_directories(quolvera_lzma_codec SYSTEM PUBLIC ${QUOLVERA_LZMA_SOURCE})
endif()
