# Writes the stub's lazy imports: for every function of the DLLs in DLLS
# (user32;gdi32;...) that the objects in INPUTS call, a thunk named as the
# function (_NAME@N) and a slot for its address. The runtime is compiled
# without dllimport (DECLSPEC_IMPORT is empty), so it calls the thunk
# directly: 5 bytes and no base relocation, against 6 and one for a call
# through an import slot. The thunk pushes its index and jumps to a common
# dispatch, which jumps on to the function in the slot, or has
# BindLazyImport (startup/lazy_imports.cpp) bind it first while the slot is
# still empty. So these DLLs are not in the import table and are loaded only
# after the process's first action.
# The functions named in DIRECT stay in the import table: the binder's own.
# A function that more than one of the DLLs export goes to the first of them.
#   cmake -DNM=... -DINPUTS="a.a;b.obj" -DDLLS="user32;gdi32" -DDIRECT="ExitProcess;..."
#         -DLIB_DIR=... -DOUTPUT=x.s -P this
cmake_policy(SET CMP0057 NEW)
set(needed)
set(through_slots)
foreach(input IN LISTS INPUTS)
  # The objects' machine code (--target), not their link-time symbol tables.
  execute_process(COMMAND ${NM} --target=pe-i386 -u ${input} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U _[^\n]+" found "${symbols}")
  foreach(symbol IN LISTS found)
    if(symbol MATCHES "^U __imp__(.+)$")
      list(APPEND through_slots "${CMAKE_MATCH_1}")
    else()
      # A system function's name: _NAME@N (stdcall) or _NAME (cdecl).
      string(REGEX REPLACE "^U _" "" name "${symbol}")
      if(name MATCHES "^[A-Za-z][A-Za-z0-9]*(@[0-9]+)?$")
        list(APPEND needed "${name}")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES needed)
list(SORT needed)
foreach(name IN LISTS needed)
  string(REGEX REPLACE "@[0-9]+$" "" plain "${name}")
  if(plain IN_LIST DIRECT)
    list(REMOVE_ITEM needed "${name}")
  endif()
endforeach()

set(dll_ends "")
set(strings "")
set(thunks "")
set(dll_names "")
set(index 0)
set(taken "")
set(plains "")
set(plain_dlls "")
# A thunk's short jump reaches the end of its block of 32 (at most 124 bytes
# on), where a jump goes on to bind.
set(thunks_per_block 32)
foreach(dll IN LISTS DLLS)
  execute_process(COMMAND ${NM} ${LIB_DIR}/lib${dll}.a OUTPUT_VARIABLE exported COMMAND_ERROR_IS_FATAL ANY)
  # LoadLibraryA adds the .dll of a name without an extension.
  string(APPEND dll_names "  .asciz \"${dll}\"\n")
  foreach(name IN LISTS needed)
    string(FIND "${exported}" " I __imp__${name}\n" at)
    if(at EQUAL -1 OR name IN_LIST taken)
      continue()
    endif()
    list(APPEND taken "${name}")
    # _NAME@N (stdcall) or _NAME (cdecl); the DLL exports NAME.
    string(REGEX REPLACE "@[0-9]+$" "" plain "${name}")
    list(APPEND plains "${plain}")
    list(APPEND plain_dlls "${dll}")
    if(name IN_LIST through_slots)
      message(FATAL_ERROR "${name} is called through an import slot: compile with DECLSPEC_IMPORT empty")
    endif()
    # pushl $index (imm8) and a short jump to the block's end: 4 bytes.
    math(EXPR block "${index} / ${thunks_per_block}")
    string(APPEND thunks "  .globl \"_${name}\"\n\"_${name}\":\n  .byte 0x6a, ${index}, 0xeb\n  .byte .Lblock${block} - . - 1\n")
    math(EXPR next "${index} + 1")
    math(EXPR at_end "${next} % ${thunks_per_block}")
    if(at_end EQUAL 0)
      # jmp dispatch, always in its 5-byte form.
      string(APPEND thunks ".Lblock${block}:\n  .byte 0xe9\n  .long dispatch - . - 4\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  # The slots are grouped by DLL: a DLL's functions end where the next's begin.
  string(APPEND dll_ends "  .byte ${index}\n")
endforeach()
# The thunks push the index as a byte, and LazyDllEnds holds bytes.
if(index GREATER 255)
  message(FATAL_ERROR "more lazy imports (${index}) than a thunk can push")
endif()

# The names are kept short: a word of three letters or more that is part of
# several names (Get, File, Window, ...) is stored once, in LazyImportWords,
# and in the names as one byte from 0x80 on, the word's index plus 0x80.
# Only words that save bytes that way are taken, at most 128, those that save
# the most first.
set(words "")
foreach(plain IN LISTS plains)
  string(REGEX MATCHALL "[A-Z]?[a-z]+" parts "${plain}")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" length)
    if(length GREATER 2)
      list(APPEND words "${part}")
    endif()
  endforeach()
endforeach()
set(candidates "")
set(distinct ${words})
list(REMOVE_DUPLICATES distinct)
foreach(word IN LISTS distinct)
  set(uses ${words})
  list(FILTER uses INCLUDE REGEX "^${word}$")
  list(LENGTH uses count)
  string(LENGTH "${word}" length)
  # Each use saves length - 1 bytes; the word itself takes length + 1.
  math(EXPR saving "${count} * (${length} - 1) - (${length} + 1)")
  if(saving GREATER 0)
    math(EXPR key "100000 + ${saving}")
    list(APPEND candidates "${key}:${word}")
  endif()
endforeach()
list(SORT candidates COMPARE NATURAL ORDER DESCENDING)
list(SUBLIST candidates 0 128 candidates)
# Replaced longest first, so that a word inside a longer one does not split it.
set(by_length "")
foreach(candidate IN LISTS candidates)
  string(REGEX REPLACE "^[0-9]+:" "" word "${candidate}")
  string(LENGTH "${word}" length)
  math(EXPR key "100 + ${length}")
  list(APPEND by_length "${key}:${word}")
endforeach()
list(SORT by_length COMPARE NATURAL ORDER DESCENDING)
set(word_strings "")
set(code 128)
set(encoded ${plains})
foreach(candidate IN LISTS by_length)
  string(REGEX REPLACE "^[0-9]+:" "" word "${candidate}")
  # The byte as a three-digit octal escape, which the assembler reads as one.
  math(EXPR high "${code} / 64")
  math(EXPR middle "(${code} / 8) % 8")
  math(EXPR low "${code} % 8")
  list(TRANSFORM encoded REPLACE "${word}" "\\\\${high}${middle}${low}")
  string(APPEND word_strings "  .asciz \"${word}\"\n")
  math(EXPR code "${code} + 1")
endforeach()
# BindLazyImport puts a name back together in a buffer of 64 bytes.
set(strings "")
set(longest 0)
foreach(plain dll name IN ZIP_LISTS plains plain_dlls encoded)
  string(LENGTH "${plain}" length)
  if(length GREATER longest)
    set(longest ${length})
  endif()
  string(APPEND strings "# lazy ${dll}.dll ${plain}\n  .asciz \"${name}\"\n")
endforeach()
if(longest GREATER 63)
  message(FATAL_ERROR "a lazy import's name is longer (${longest}) than the binder's buffer")
endif()
math(EXPR block "${index} / ${thunks_per_block}")
math(EXPR at_end "${index} % ${thunks_per_block}")
if(NOT at_end EQUAL 0)
  string(APPEND thunks ".Lblock${block}:\n")
endif()

file(WRITE ${OUTPUT}.new "# Generated by cmake/make-lazy-imports.cmake: do not edit.
# The slots are zero until bound: zero in the file, and no base relocation each.
  .bss
  .p2align 2
  .globl _LazyImportSlots
_LazyImportSlots:
  .space 4 * ${index}

  .section .rdata,\"dr\"
# For each DLL, the index after its last slot.
  .globl _LazyDllEnds
_LazyDllEnds:
${dll_ends}
  .globl _LazyDllNames
_LazyDllNames:
${dll_names}
# The functions' names one after the other, in the slots' order: a table of
# pointers to them would need a base relocation for each. The bytes from 0x80
# on stand for the words of LazyImportWords.
  .globl _LazyImportNames
_LazyImportNames:
${strings}
  .globl _LazyImportWords
_LazyImportWords:
${word_strings}
  .text
  .p2align 2
# One thunk per function, in the slots' order, in blocks: each pushes its
# index and jumps to dispatch.
${thunks}
# The index on the stack (pushed as a signed byte) is taken off; under it,
# the caller's return address and arguments, untouched. eax, ecx and edx are
# free here, as on entry to any system function (none of the lazily bound
# ones takes arguments in registers). An empty slot is bound first, with the
# index as BindLazyImport's argument.
dispatch:
  popl %ecx
  movzbl %cl, %ecx
  movl _LazyImportSlots(,%ecx,4), %eax
  testl %eax, %eax
  jz 1f
  jmp *%eax
1:
  pushl %ecx
  call _BindLazyImport
  popl %ecx
  jmp *%eax
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
