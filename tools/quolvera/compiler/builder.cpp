// From a checked manifest to installer bytes:
//
//   sections, hooks, subroutines -> installer instruction table and texts
//   uninstall steps              -> uninstaller script -> UninstallerData
//   file and registry blocks     -> data area, in the order the instructions use them
//   icon block, UninstallerData, script header block -> behind them
//
// and the result is loaded back and verified the way `quolvera verify` does
// before it is returned.
#include "builder.h"

#include <algorithm>
#include <map>

#include "assembler.h"
#include "block_pool.h"
#include "entries.h"
#include "language_table.h"
#include "product_resources.h"
#include "product_steps.h"
#include "step_making.h"
#include "solid_blocks.h"
#include "verify.h"

namespace quolvera::tool {
namespace {

// Index 0 is skipped because the stub installs that section regardless. A negative name reference
// marks a section without a stored name, which is hidden from the user.
bool HasListedOptionalComponent(const std::vector<Section>& sections) {
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].name >= 0) return true;
  }
  return false;
}

struct SectionPlan {
  std::string name;
  int32_t flags = 0;
  int32_t required_kb = 0;
  script::StepList steps;
  bool always = true;  // installed whatever the user chooses
  SectionState state;
};

// The tagged platform word of both headers: the product's machine, and for a
// machine-scope product the all-users shortcut folders.
int32_t PlatformWord(const Product& p) {
  int32_t machine = PLATFORM_X86;
  if (p.arch == ProductArch::kX64) machine = PLATFORM_X64;
  if (p.arch == ProductArch::kArm64) machine = PLATFORM_ARM64;
  return kPlatformTag | machine | (p.scope == Product::Scope::kMachine ? PLATFORM_ALL_USERS : 0);
}

// Rounds up and caps at INT32_MAX: 1 byte and 1024 bytes both give 1, 1025 bytes give 2.
int32_t KilobytesOf(uint64_t bytes) {
  uint64_t kb = (bytes + 1023) / 1024;
  return kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

// An LZMA installer's files: the distinct contents of each component (and of
// the files outside every component) in solid blocks, placed first in the
// data area, then one SolidReference block per file, which its
// OP_EXTRACT_FILE names. A content two components install is in both
// blocks, so that a component's files never need another's block. The other
// blocks (raw registry values, at most 1024 bytes read) are stored: reading a
// stream between two files would take the stub's one decoder off its solid
// block, which the next file would then decode again from its start.
void PlaceSolidFiles(writer::InstallScript& script, const std::vector<BlockUse>& uses,
                     const std::vector<size_t>& use_block, BlockPool& pool, const SolidOptions& solid,
                     writer::DataArea& data, BuildStats& stats) {
  auto group_of = [&](int32_t instruction) {
    for (size_t s = 0; s < script.sections.size(); ++s) {
      const InstructionRange r = script.sections[s].body;
      if (instruction >= r.first && instruction < r.end) return s;
    }
    return script.sections.size();
  };
  std::vector<std::vector<SolidFile>> groups(script.sections.size() + 1);
  std::map<std::pair<size_t, size_t>, size_t> file_of;  // (group, content) -> file
  std::vector<std::pair<size_t, size_t>> use_file(uses.size(), {0, SIZE_MAX});
  std::vector<size_t> other_blocks;
  for (size_t i = 0; i < uses.size(); ++i) {
    const Instruction& instruction = script.instructions[static_cast<size_t>(uses[i].instruction)];
    if (instruction.opcode != OP_EXTRACT_FILE) {
      other_blocks.push_back(use_block[i]);
      continue;
    }
    const size_t g = group_of(uses[i].instruction);
    auto [at, added] = file_of.try_emplace({g, use_block[i]}, groups[g].size());
    if (added) {
      const StringRef name = instruction.params[1];
      const std::vector<char>& texts = script.strings.bytes();
      groups[g].push_back({&pool.content_to_release(use_block[i]),
                           name >= 0 && static_cast<size_t>(name) < texts.size() ? std::string(&texts[name]) : ""});
    }
    use_file[i] = {g, at->second};
  }
  BlockPool::Options options;
  options.compress = {writer::Compression::kNone, 15, solid.dictionary};
  options.jobs = solid.jobs;
  options.progress = false;
  pool.Build(options, &other_blocks);

  SolidOptions released = solid;
  released.release_files = true;
  SolidLayout layout = BuildSolidBlocks(groups, released);
  std::vector<int32_t> block_at;
  for (const writer::Bytes& block : layout.blocks) {
    block_at.push_back(data.AddRaw(block));
    stats.blocks += 1;
    stats.block_bytes += block.size();
  }
  std::map<std::pair<size_t, size_t>, int32_t> reference_at;
  for (size_t i = 0; i < uses.size(); ++i) {
    auto [g, f] = use_file[i];
    if (f == SIZE_MAX) continue;
    auto [at, added] = reference_at.try_emplace({g, f}, 0);
    if (added) {
      const SolidPlace& place = layout.places[g][f];
      at->second = data.AddRaw(SolidReferenceBlock(block_at[place.block], place));
    }
    script.instructions[static_cast<size_t>(uses[i].instruction)].params[uses[i].slot] = at->second;
    stats.files += 1;
    stats.file_bytes += layout.places[g][f].size_word & ~SOLID_X86;
  }
}

}  // namespace

BuildResult BuildInstaller(const Manifest& m, const writer::Bytes& plain_stub, const BuildOptions& options) {
  // Every installer and uninstaller of the product is made of this stub.
  const writer::Bytes stub = StubForProduct(m, plain_stub, options.original_filename);
  const std::optional<Registration> registration = RegistrationOf(m);
  BuildResult result;
  BuildStats& stats = result.stats;
  const bool silent = options.silent.value_or(m.wizard.silent);
  const uint32_t all_types = (1u << m.install_types.size()) - 1;
  const bool lzma = options.compression.value_or(m.compression.value_or(writer::Compression::kLibdeflate)) ==
                    writer::Compression::kLzma;

  // Sections. Section 0 is the one the stub always installs: the first
  // component when it is required, else a hidden section of its own.
  UninstallPlan plan;
  std::vector<SectionPlan> sections;
  // The remembered directory is written at the end of section 0 (and undone
  // in its place, after the later sections' entries).
  auto remember = [&](SectionPlan& section) {
    if (!m.wizard.remember_dir || !m.wizard.remember_dir->write) return;
    script::StepList steps = RememberDirSteps(*m.wizard.remember_dir, plan);
    section.steps.insert(section.steps.end(), steps.begin(), steps.end());
  };
  if (m.components.empty() || !m.components[0].required) {
    sections.push_back({"", static_cast<int32_t>(SECTION_SELECTED | all_types), 0, {}, true, {}});
    remember(sections.back());
  }
  for (const Component& c : m.components) {
    SectionPlan s;
    s.name = c.name;
    uint32_t flags = c.type_bits;
    bool selected = c.selected.value_or(m.install_types.empty() || (c.type_bits & 1));
    if (c.required) {
      flags = all_types;
      selected = true;
    }
    if (c.name.empty()) selected = true;
    if (selected) flags |= SECTION_SELECTED;
    s.flags = static_cast<int32_t>(flags);
    SectionState state;
    if (registration) {
      state.record_root = registration->root;
      state.record_key = registration->list_key;
    }
    for (const PlacedEntry& e : c.entries) {
      script::StepList steps = EntrySteps(e.entry, plan, state, lzma);
      s.steps.insert(s.steps.end(), steps.begin(), steps.end());
    }
    if (c.required) remember(s);
    s.required_kb = c.size_kb.value_or(KilobytesOf(state.installed_bytes));
    s.always = c.required || c.name.empty();
    s.state = std::move(state);
    sections.push_back(std::move(s));
  }
  // Behind every component, a hidden section registers what was installed.
  std::vector<Subroutine> subroutines = m.subroutines;
  if (registration) {
    std::vector<InstalledSection> installed;
    for (const SectionPlan& s : sections) installed.push_back({s.always, s.state});
    Subroutine recording;
    script::StepList steps = RegistrationSteps(m, *registration, installed, recording);
    if (!recording.steps.empty()) subroutines.push_back(std::move(recording));
    sections.push_back({"", static_cast<int32_t>(SECTION_SELECTED | all_types), 0, std::move(steps), true, {}});
  }
  script::StepList init_hook = StartSteps(m, registration, silent);
  init_hook.insert(init_hook.end(), m.init_hook.begin(), m.init_hook.end());

  // The installer's script.
  writer::InstallScript script;
  InstallHeader& h = script.header;
  // The installer and its uninstaller share the text form (docs/text-form.md).
  h.text_form = m.text_form == TextForm::kUtf8 ? kTextFormUtf8 : 0;
  // So do the machine and the shortcuts' folders (docs/platform.md).
  h.platform = PlatformWord(m.product);
  h.name = script.Text(m.name);
  // The tool's own default texts are the first language's.
  h.caption = script.Text(m.caption_given ? m.caption : FirstLanguageDefault(m, "default_caption"));
  h.license_text = script.Text(m.license_heading_given || m.wizard.license_text.empty()
                                   ? m.wizard.license_heading
                                   : FirstLanguageDefault(m, "default_license_heading"));
  h.license_data = script.Text(m.wizard.license_text);
  h.default_install_dir = script.Text(m.wizard.install_dir);
  if (const auto& r = m.wizard.remember_dir) {
    h.install_dir_root = r->root;
    h.install_dir_key = script.Text(r->key);
    h.install_dir_value = script.Text(r->value);
  } else if (registration) {
    // An installed version's entry says where it is.
    h.install_dir_root = registration->root;
    h.install_dir_key = script.Text(registration->key);
    h.install_dir_value = script.Text("InstallLocation");
  }
  for (size_t t = 0; t < m.install_types.size(); ++t) h.install_type_names[t] = script.Text(m.install_types[t]);
  h.hide_custom_type = m.wizard.custom_type ? 0 : 1;
  h.silent = silent ? 1 : 0;
  h.auto_advance = m.wizard.auto_close ? 1 : 0;
  h.details_mode = static_cast<int8_t>(m.wizard.details);
  h.skip_valid_dir_page = m.wizard.skip_valid_directory ? 1 : 0;
  h.platform |= m.wizard.license_accept << PLATFORM_LICENSE_SHIFT;

  ScriptAssembler assembler(subroutines);
  // The program the completed page offers: the first instruction, of a
  // range of its own, which the page runs as the desktop's user when its
  // box stays ticked.
  std::optional<int> run_after;
  if (!m.wizard.run_after.empty()) {
    run_after = assembler.AddRange(
        "wizard.run_after", {steps::Make(OP_RUN_PROCESS, {steps::Text("\"" + m.wizard.run_after + "\""), steps::Word(0),
                                                          steps::Word(1), steps::KeptText(m.wizard.run_after_text)})});
  }
  std::vector<int> section_ranges;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string what = sections[i].name.empty() ? "component " + std::to_string(i) + " (hidden)"
                                                : "component \"" + sections[i].name + "\"";
    section_ranges.push_back(assembler.AddRange(what, sections[i].steps));
  }
  // The language the install ran in, for the uninstaller (language_table.h).
  script::StepList success_hook = m.success_hook;
  if (m.uninstaller && HasLanguageTable(m)) success_hook.push_back(LanguageRecordStep(m.uninstaller->file));
  std::pair<const script::StepList*, InstructionRange*> hooks[] = {
      {&init_hook, &h.init_hook},       {&success_hook, &h.success_hook},       {&m.failure_hook, &h.failure_hook},
      {&m.cancel_hook, &h.cancel_hook}, {&m.verify_dir_hook, &h.verify_dir_hook},
  };
  const char* hook_names[] = {"hooks.init", "hooks.success", "hooks.failure", "hooks.cancel", "hooks.verify_directory"};
  std::vector<std::pair<int, InstructionRange*>> hook_ranges;
  for (size_t i = 0; i < std::size(hooks); ++i) {
    if (!hooks[i].first->empty())
      hook_ranges.emplace_back(assembler.AddRange(hook_names[i], *hooks[i].first), hooks[i].second);
  }
  assembler.Assemble(script.instructions, script.strings);
  if (run_after) {
    if (assembler.RangeOf(*run_after).first != 0) throw std::logic_error("run_after's instruction is not the first");
    h.platform |= PLATFORM_RUN_AFTER;
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    Section s{};
    s.name = script.Text(sections[i].name);
    s.flags = sections[i].flags;
    s.body = assembler.RangeOf(section_ranges[i]);
    s.required_kb = sections[i].required_kb;
    script.sections.push_back(s);
  }
  for (auto& [handle, range] : hook_ranges) *range = assembler.RangeOf(handle);
  h.components_text = script.Text(m.wizard.components_text.value_or(
      HasListedOptionalComponent(script.sections) ? FirstLanguageDefault(m, "default_components_text") : ""));
  h.directory_text = script.Text(m.wizard.directory_text.value_or(FirstLanguageDefault(m, "default_directory_text")));
  std::vector<writer::LanguageRecord> languages;
  if (HasLanguageTable(m)) {
    // A tagged platform word with the table's flag: the tag with x86 and the
    // user's folders means what no tag means.
    h.platform = (TaggedPlatform(h.platform) ? h.platform : kPlatformTag) | PLATFORM_LANGUAGE_TABLE |
                 (m.wizard.ask_language ? PLATFORM_ASK_LANGUAGE : 0);
    std::vector<std::string> section_names;
    for (const SectionPlan& s : sections) section_names.push_back(s.name);
    languages = InstallLanguages(m, script, section_names, &result.warnings);
  }

  // The uninstaller's script: steps without data blocks, since the
  // uninstaller's data set holds nothing but its header.
  writer::Bytes uninstall_header;
  if (m.uninstaller) {
    // The uninstaller lives in the install directory, which goes last.
    plan.AddDirectory("$INSTDIR", false, true);
    // The language record a carried uninstaller reads goes with it (no
    // file there, nothing happens).
    if (HasLanguageTable(m)) {
      plan.AddLeftovers({steps::Make(OP_DELETE_FILES, {steps::Text(LanguageRecordFile(m.uninstaller->file)), steps::Word(0)})});
    }
    if (registration) {
      plan.AddLeftovers(LeftoverSteps(*registration));
      plan.SkipMissingDirectories();
      plan.LeaveTreesToTheRecord();
      plan.AddFinal(UnregisterSteps(m, *registration));
    }
    writer::UninstallScript u;
    u.header.text_form = h.text_form;
    u.header.platform = h.platform;
    u.header.name = u.Text(m.name);
    u.header.confirm_text = u.Text(m.confirm_text_given ? m.uninstaller->confirm_text
                                                        : FirstLanguageDefault(m, "default_confirm_text"));
    ScriptAssembler uninstall_assembler(m.subroutines);
    int body = uninstall_assembler.AddRange("the uninstaller's steps", plan.Steps(*m.uninstaller));
    uninstall_assembler.Assemble(u.instructions, u.strings);
    for (const BlockUse& use : uninstall_assembler.block_uses()) {
      throw ManifestError(use.pos,
                          "an uninstaller carries no data blocks: extract_file and binary registry data "
                          "work only in the installer");
    }
    u.header.body = uninstall_assembler.RangeOf(body);
    std::vector<writer::LanguageRecord> uninstall_languages;
    if (HasLanguageTable(m)) {
      u.header.platform = (TaggedPlatform(u.header.platform) ? u.header.platform : kPlatformTag) | PLATFORM_LANGUAGE_TABLE;
      uninstall_languages = UninstallLanguages(m, u);
    }
    uninstall_header = u.Serialize();
    if (HasLanguageTable(m)) writer::AppendLanguageTable(uninstall_header, uninstall_languages);
    h.uninstaller_name = script.Text(m.uninstaller->file);
  }

  // File and registry blocks, in the order their instructions come.
  BlockPool pool;
  std::vector<BlockUse> uses = assembler.block_uses();
  std::stable_sort(uses.begin(), uses.end(),
                   [](const BlockUse& a, const BlockUse& b) { return a.instruction < b.instruction; });
  std::vector<size_t> use_block;
  for (const BlockUse& use : uses) use_block.push_back(pool.Add(*use.block));
  stats.compression = options.compression.value_or(m.compression.value_or(writer::Compression::kLibdeflate));
  BlockPool::Options pool_options;
  pool_options.compress = {stats.compression, options.zopfli_iterations, m.dictionary};
  pool_options.jobs = options.jobs;
  pool_options.progress = options.progress;
  writer::DataArea data;
  if (lzma) {
    PlaceSolidFiles(script, uses, use_block, pool, {m.solid, m.dictionary, options.jobs}, data, stats);
  } else {
    pool.Build(pool_options);
  }

  std::vector<int32_t> block_offset(pool.size(), -1);
  for (size_t i = 0; i < uses.size(); ++i) {
    Instruction& instruction = script.instructions[static_cast<size_t>(uses[i].instruction)];
    // An LZMA installer's files are in place already.
    if (lzma && instruction.opcode == OP_EXTRACT_FILE) continue;
    size_t b = use_block[i];
    if (block_offset[b] < 0) {
      block_offset[b] = data.AddRaw(pool.built(b).bytes);
      stats.blocks += 1;
      stats.stored_blocks += pool.built(b).compressed ? 0 : 1;
      stats.block_bytes += pool.built(b).bytes.size();
    }
    instruction.params[uses[i].slot] = block_offset[b];
    if (instruction.opcode == OP_EXTRACT_FILE) {
      stats.files += 1;
      stats.file_bytes += pool.content_size(b);
    }
  }

  // The uninstaller's icon and data, right behind each other.
  if (m.uninstaller) {
    std::optional<writer::ResourceLocation> own_icon = writer::FindResource(stub, writer::kResourceIcon, 1);
    if (!own_icon || own_icon->size != kIconImageSize) {
      throw UserError("the stub has no 744-byte icon resource 1, so it cannot write uninstallers");
    }
    writer::Bytes icon = m.uninstaller->icon.value_or(
        writer::Bytes(stub.begin() + own_icon->file_offset, stub.begin() + own_icon->file_offset + kIconImageSize));
    h.uninstaller_icon_offset = own_icon->file_offset;
    h.uninstaller_icon_block = data.AddRaw(writer::MakeSmallestBlock(icon, pool_options.compress).bytes);
    writer::Bytes uninstaller_data = writer::BuildUninstallerData(
        stub, icon, own_icon->file_offset, uninstall_header, lzma ? writer::BlockKind::kLzma : writer::BlockKind::kCompressed);
    data.Add(uninstaller_data, writer::BlockKind::kStored);
  }

  writer::Bytes header = script.Serialize();
  if (HasLanguageTable(m)) writer::AppendLanguageTable(header, languages);
  int32_t header_offset = data.AddRaw(writer::MakeSmallestBlock(header, pool_options.compress).bytes);
  int32_t flags = (m.checksum ? DH_CHECKSUM : 0) | (silent ? DH_SILENT : 0) | (lzma ? DH_LZMA : 0);
  result.installer = writer::AssembleInstaller(stub, flags, data, header_offset, static_cast<int32_t>(header.size()));
  stats.instructions = script.instructions.size();
  stats.header_length = header.size();
  stats.stub_size = writer::PadStub(stub).size();

  VerifyReport check = VerifyInstaller(result.installer);
  if (!check.ok()) throw std::logic_error("the built installer does not verify: " + check.problems.front());
  return result;
}

}  // namespace quolvera::tool
