# Writes the stub's lazy imports: for every function of the DLLs in DLLS
# (user32;gdi32;...) that the objects in INPUTS call, an import slot
# (__imp__NAME) that first points to a small thunk (StartLazyImports, the
# process's first call, points them there). The thunk has the slot bound by
# BindLazyImport (startup/lazy_imports.cpp) on the first call and jumps on;
# later calls go straight to the function. So these DLLs are not
# in the import table and are loaded only after the process's first action.
# The functions named in DIRECT stay in the import table: the binder's own.
# A function that more than one of the DLLs export goes to the first of them.
#   cmake -DNM=... -DINPUTS="a.a;b.obj" -DDLLS="user32;gdi32" -DDIRECT="ExitProcess;..."
#         -DLIB_DIR=... -DOUTPUT=x.s -P this
cmake_policy(SET CMP0057 NEW)
set(needed)
foreach(input IN LISTS INPUTS)
  # The objects' machine code (--target), not their link-time symbol tables,
  # which name the imported functions without the slot's prefix.
  execute_process(COMMAND ${NM} --target=pe-i386 -u ${input} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U __imp__[^\n]+" found "${symbols}")
  foreach(symbol IN LISTS found)
    string(REPLACE "U __imp__" "" name "${symbol}")
    list(APPEND needed "${name}")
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

set(slots "")
set(dll_ends "")
set(strings "")
set(thunks "")
set(entries "")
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
    string(APPEND slots "  .globl \"__imp__${name}\"\n\"__imp__${name}\":\n  .space 4\n")
    # pushl $index (imm8) and a short jump to the block's end: 4 bytes.
    math(EXPR block "${index} / ${thunks_per_block}")
    string(APPEND thunks "  .byte 0x6a, ${index}, 0xeb\n  .byte .Lblock${block} - . - 1\n")
    math(EXPR next "${index} + 1")
    math(EXPR at_end "${next} % ${thunks_per_block}")
    if(at_end EQUAL 0)
      # jmp bind, always in its 5-byte form.
      string(APPEND thunks ".Lblock${block}:\n  .byte 0xe9\n  .long bind - . - 4\n")
    endif()
    # The direct entry, for calls not made through the slot; a section of its
    # own, so that the linker drops it when nothing calls it.
    string(APPEND entries "  .section .text$lazy${index},\"xr\"\n  .globl \"_${name}\"\n"
                          "\"_${name}\":\n  jmp *\"__imp__${name}\"\n")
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

# The slots are zero in the file and set at start, so that they need no base
# relocation each.
# Slot i: thunks + 4 * i, and 5 more for each full block before it.
set(start "  movl $thunks, %eax\n  xorl %ecx, %ecx\n\
1:\n  movl %eax, _LazyImportSlots(,%ecx,4)\n  addl $4, %eax\n  incl %ecx\n  testb $${thunks_per_block} - 1, %cl\n\
  jnz 2f\n  addl $5, %eax\n2:\n  cmpl $${index}, %ecx\n  jb 1b\n")
if(index EQUAL 0)
  set(start "")
endif()

file(WRITE ${OUTPUT}.new "# Generated by cmake/make-lazy-imports.cmake: do not edit.
  .bss
  .p2align 2
  .globl _LazyImportSlots
_LazyImportSlots:
${slots}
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
# Points every slot at its thunk.
  .globl _StartLazyImports
_StartLazyImports:
${start}  ret

# One thunk per slot, in the slots' order, in blocks: each pushes its slot's
# index and jumps to bind.
thunks:
${thunks}
# The index on the stack is BindLazyImport's argument; under it, the caller's
# return address and arguments, untouched. ecx and edx are free here, as on
# entry to any system function (none of the lazily bound ones takes
# arguments in registers).
bind:
  call _BindLazyImport
  popl %ecx
  jmp *%eax
${entries}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
