// The texts the runtime shows of its own, in the order of a language table's
// own texts (format.h): each with its id, the key of the translation files
// (tools/quolvera/languages/) and the built-in English text, which is what an
// installer without a language table shows. Texts around a name or a size
// are split into the parts before and after it, so that no translation is a
// format.
// Portable: no <windows.h>.
#pragma once

#define QUOLVERA_OWN_TEXTS(X)                                                                       \
  X(kTextNext, "next", "Next >")                                                                    \
  X(kTextBack, "back", "< Back")                                                                    \
  X(kTextCancel, "cancel", "Cancel")                                                                \
  X(kTextClose, "close", "Close")                                                                   \
  X(kTextBrowse, "browse", "Browse...")                                                             \
  X(kTextShowDetails, "show_details", "Show details")                                               \
  X(kTextLicenseTitle, "license_title", "License Agreement")                                        \
  X(kTextOptionsTitle, "options_title", "Installation Options")                                     \
  X(kTextDirectoryTitle, "directory_title", "Destination Directory")                                \
  X(kTextInstallingTitle, "installing_title", "Installing Files")                                   \
  X(kTextConfirmTitle, "confirm_title", "Confirmation")                                             \
  X(kTextUninstallingTitle, "uninstalling_title", "Uninstalling Files")                             \
  X(kTextUninstallingFrom, "uninstalling_from", "Uninstalling from:")                               \
  X(kTextUninstallBefore, "uninstall_caption_before", "")                                           \
  X(kTextUninstallAfter, "uninstall_caption_after", " Uninstall")                                   \
  X(kTextCompleted, "completed", "Completed")                                                       \
  X(kTextSelectComponents, "select_components", "Select components to install:")                   \
  X(kTextSelectType, "select_type", "Select the type of install:")                                  \
  X(kTextSelectOptional, "select_optional", "Or, select the optional components you wish to install:") \
  X(kTextCustom, "custom", "Custom")                                                                \
  X(kTextSpaceRequired, "space_required", "Space required: ")                                       \
  X(kTextSpaceAvailable, "space_available", "Space available: ")                                    \
  X(kTextSelectFolderBefore, "select_folder_before", "Select the folder to install ")               \
  X(kTextSelectFolderAfter, "select_folder_after", " in:")                                          \
  X(kTextCannotWriteBefore, "cannot_write_before", "Error opening file for writing:\r\n  \"")       \
  X(kTextCannotWriteAfter, "cannot_write_after",                                                    \
    "\"\r\nHit abort to abort installation,\r\nretry to retry writing the file, or\r\nignore to skip this file") \
  X(kTextWriteError, "write_error", "Extract: error writing to file ")                              \
  X(kTextDecompressError, "decompress_error", "Error decompressing data! Installer corrupted.")     \
  X(kTextInvalidOpcode, "invalid_opcode", "Install corrupted: invalid opcode")                      \
  X(kTextCopyAborted, "copy_aborted", "Aborted by user")                                            \
  X(kTextCopyFailed, "copy_failed", "Unable to copy files.")                                       \
  X(kTextOk, "ok", "OK")                                                                            \
  X(kTextLanguagePrompt, "language_prompt", "Select a language:")                                    \
  /* The details list's prefixes (the run log keeps them in English). */                        \
  X(kTextCreatedUninstaller, "created_uninstaller", "Created uninstaller: ")                         \
  X(kTextErrorCreating, "error_creating", "Error creating: ")                                        \
  X(kTextDeleteFile, "delete_file", "Delete file: ")                                                 \
  X(kTextDeleteOnReboot, "delete_on_reboot", "Delete on reboot: ")                                   \
  X(kTextRebootNotRecorded, "reboot_not_recorded", "Reboot move not recorded: ")                     \
  X(kTextRename, "rename", "Rename: ")                                                               \
  X(kTextRenameOnReboot, "rename_on_reboot", "Rename on reboot: ")                                   \
  X(kTextFindWindowAbort, "find_window_abort", "FindWindow: user abort")                             \
  X(kTextRemovingDirectory, "removing_directory", "Removing directory: ")                            \
  X(kTextRefusedToRemove, "refused_to_remove", "Refused to remove: ")                                \
  X(kTextCopyingFiles, "copying_files", "Copying files: ")                                           \
  X(kTextExecute, "execute", "Execute: ")                                                            \
  X(kTextErrorCreatingShortcut, "error_creating_shortcut", "Error creating shortcut: ")              \
  X(kTextCreatedShortcut, "created_shortcut", "Created shortcut: ")                                  \
  X(kTextAbortedWrite, "aborted_write", "Aborted when couldn't write file: ")                        \
  X(kTextOutputDirectory, "output_directory", "Output directory: ")                                  \
  X(kTextCreatingDirectory, "creating_directory", "Creating directory: ")                            \
  X(kTextSkipped, "skipped", "Skipped: ")                                                            \
  X(kTextExtract, "extract", "Extract: ")                                                            \
  X(kTextReplaceOnReboot, "replace_on_reboot", "Replace on reboot: ")

namespace quolvera {

enum OwnTextId : int {
#define QUOLVERA_OWN_TEXT_ID(id, key, english) id,
  QUOLVERA_OWN_TEXTS(QUOLVERA_OWN_TEXT_ID)
#undef QUOLVERA_OWN_TEXT_ID
  kOwnTextCount
};

// A details line without a prefix: the id past the last text, whose English
// is empty (the NUL that ends the texts).
constexpr int kNoPrefix = kOwnTextCount;

}  // namespace quolvera
