# The libraries of quolvera.exe, built for Windows x64 from the sources of
# Debian's packages that the Linux tool links (scripts/install-deps unpacks
# them below build/third_party): zlib, libdeflate and zopfli, the same
# versions, so that both tools write the same bytes. toml++ and CLI11 are
# header-only; their Debian headers are used through a folder of links, so
# that no other header of the build machine reaches the cross compiler.
set(third_party ${CMAKE_SOURCE_DIR}/build/third_party)
foreach(marker zlib/deflate.c libdeflate/lib/deflate_compress.c zopfli/src/zopfli/zopfli_lib.c)
  if(NOT EXISTS ${third_party}/${marker})
    message(FATAL_ERROR "${third_party}/${marker} is missing: run scripts/install-deps")
  endif()
endforeach()

set(zlib_dir ${third_party}/zlib)
add_library(windows_zlib STATIC
  ${zlib_dir}/adler32.c ${zlib_dir}/compress.c ${zlib_dir}/crc32.c ${zlib_dir}/deflate.c ${zlib_dir}/infback.c
  ${zlib_dir}/inffast.c ${zlib_dir}/inflate.c ${zlib_dir}/inftrees.c ${zlib_dir}/trees.c ${zlib_dir}/uncompr.c
  ${zlib_dir}/zutil.c)
target_include_directories(windows_zlib SYSTEM PUBLIC ${zlib_dir})
target_compile_options(windows_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS windows_zlib)

set(deflate_dir ${third_party}/libdeflate)
file(GLOB deflate_sources ${deflate_dir}/lib/*.c ${deflate_dir}/lib/x86/*.c)
add_library(windows_libdeflate STATIC ${deflate_sources})
target_include_directories(windows_libdeflate SYSTEM PUBLIC ${deflate_dir})
target_compile_options(windows_libdeflate PRIVATE -w)
set(LIBDEFLATE_LIBRARY windows_libdeflate)

set(zopfli_dir ${third_party}/zopfli/src/zopfli)
file(GLOB zopfli_sources ${zopfli_dir}/*.c)
list(REMOVE_ITEM zopfli_sources ${zopfli_dir}/zopfli_bin.c)
add_library(windows_zopfli STATIC ${zopfli_sources})
target_compile_options(windows_zopfli PRIVATE -w)
set(ZOPFLI_LIBRARY windows_zopfli)
set(ZOPFLI_INCLUDE_DIR ${third_party}/zopfli/src)

set(header_links ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_links})
foreach(dir toml++ CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${header_links}/${dir} SYMBOLIC)
endforeach()
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
target_include_directories(tomlplusplus::tomlplusplus SYSTEM INTERFACE ${header_links})
target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_links})

# The format library as the Linux tool has it (the stub's build of it is
# size-optimised and freestanding).
include(${CMAKE_SOURCE_DIR}/cmake/lzma-sdk.cmake)
add_library(quolvera_format STATIC ${CMAKE_SOURCE_DIR}/runtime/data/format.cpp
  ${CMAKE_SOURCE_DIR}/runtime/data/block_reader.cpp ${CMAKE_SOURCE_DIR}/runtime/data/inflate.cpp
  ${CMAKE_SOURCE_DIR}/runtime/data/lzma_block_reader.cpp ${CMAKE_SOURCE_DIR}/runtime/data/lzma_decoder.c
  ${CMAKE_SOURCE_DIR}/runtime/data/script_header.cpp
  ${CMAKE_SOURCE_DIR}/runtime/data/signing_fields.cpp)
target_include_directories(quolvera_format PUBLIC ${CMAKE_SOURCE_DIR}/runtime/data)
target_link_libraries(quolvera_format PUBLIC ZLIB::ZLIB quolvera_lzma_codec)
set_source_files_properties(${CMAKE_SOURCE_DIR}/runtime/data/lzma_decoder.c PROPERTIES COMPILE_OPTIONS -w
                            COMPILE_DEFINITIONS "_LZMA_SIZE_OPT;_LZMA_PROB32")
