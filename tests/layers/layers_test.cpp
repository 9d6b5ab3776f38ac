// The folders' layers, as each folder's README.md states them: the headers
// each one lists as public and internal are the ones it holds, its sources
// include only its own folder and the folders it names, those dependencies
// run one way, a public header includes only public headers, the tool and
// the local DGI service reach inside the library only through their
// library_internals.h, and the install rule leaves out exactly the internal
// headers.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = XCRYPTO_SOURCE_DIR;

// The library's folders, and the programs' folders over it.
const std::vector<std::string> kLibrary = {"base",      "platform", "platform/widgets", "pki",  "xml",  "signing",
                                           "documents", "services", "formats",          "zorv", "capi", "outbox",
                                           "outbox/capi",
                                           "mail",
                                           "rules",
                                           "compose",
                                           "print",
                                           "receive"};
const std::vector<std::string> kPrograms = {"platform/widgets/qt", "cli", "simulator", "httpserver"};

// The headers at the source root: the chief headers and the export macro
// (the version header is made in the build tree).
const std::set<std::string> kRootHeaders = {"xcrypto.h", "xqr.h", "xcrypto_c.h", "xcrypto_outbox.h", "xcrypto_print.h",
                                            "xcrypto_export.h", "xcrypto_version.h"};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a folder's README.md says of it.
struct Module {
  std::string folder;
  std::set<std::string> publicHeaders, internalHeaders;
  std::set<std::string> dependsOn;  // folders
  bool anyPublic = false;           // "the public headers of every folder"
  bool helperSet = false;           // "`library_internals.h`"
  bool readme = false;
};

Module readModule(const std::string& folder) {
  Module m;
  m.folder = folder;
  const fs::path path = kRoot / folder / "README.md";
  m.readme = fs::exists(path);
  std::istringstream text(readText(path));
  std::set<std::string>* section = nullptr;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("Public headers", 0) == 0) {
      section = &m.publicHeaders;
    } else if (line.rfind("Internal headers", 0) == 0) {
      section = &m.internalHeaders;
    } else if (line.rfind("Depends on:", 0) == 0) {
      section = nullptr;
      m.anyPublic = line.find("the public headers of every folder") != std::string::npos;
      m.helperSet = line.find("`library_internals.h`") != std::string::npos;
      for (size_t at = line.find('`'); at != std::string::npos; at = line.find('`', at + 1)) {
        const size_t end = line.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string name = line.substr(at + 1, end - at - 1);
        if (!name.empty() && name.back() == '/') m.dependsOn.insert(name.substr(0, name.size() - 1));
        at = end;
      }
    } else if (section != nullptr && line.rfind("- `", 0) == 0) {
      section->insert(line.substr(3, line.find('`', 3) - 3));
    } else if (line.empty() || line.rfind("- ", 0) != 0) {
      if (!line.empty()) section = nullptr;
    }
  }
  return m;
}

// One #include "..." of a source, resolved to the file it names.
struct Include {
  std::string source;  // the including file, from the root
  std::string folder;  // the included file's folder, from the root ("" for the root)
  std::string header;  // its name
};

std::vector<std::string> filesOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kRoot / folder)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) out.push_back(folder + "/" + e.path().filename().string());
  }
  return out;
}

std::vector<std::string> headersOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& f : filesOf(folder))
    if (f.ends_with(".h")) out.push_back(fs::path(f).filename().string());
  return out;
}

// includesOf gives the project includes of a file: a name beside the file
// or from the source root; an include that names neither is reported with an
// empty folder and header.
std::vector<Include> includesOf(const std::string& source) {
  std::vector<Include> out;
  std::istringstream text(readText(kRoot / source));
  const fs::path dir = fs::path(source).parent_path();
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("#include \"", 0) != 0) continue;
    const std::string name = line.substr(10, line.find('"', 10) - 10);
    std::optional<fs::path> found;
    for (const fs::path& candidate : {(dir / name).lexically_normal(), fs::path(name).lexically_normal()})
      if (!found && fs::exists(kRoot / candidate)) found = candidate;
    if (!found && kRootHeaders.count(name) > 0) found = fs::path(name);
    if (!found) {
      out.push_back({source, "?", name});
      continue;
    }
    out.push_back({source, found->parent_path().string(), found->filename().string()});
  }
  return out;
}

class Layers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : kLibrary) modules[folder] = readModule(folder);
    for (const auto& folder : kPrograms) modules[folder] = readModule(folder);
  }

  // isPublic tells whether an included header is part of the public API.
  bool isPublic(const Include& inc) const {
    if (inc.folder.empty()) return kRootHeaders.count(inc.header) > 0;
    auto m = modules.find(inc.folder);
    return m != modules.end() && std::find(kLibrary.begin(), kLibrary.end(), inc.folder) != kLibrary.end() &&
           m->second.publicHeaders.count(inc.header) > 0;
  }
  bool isLibrary(const std::string& folder) const {
    return std::find(kLibrary.begin(), kLibrary.end(), folder) != kLibrary.end();
  }

  std::map<std::string, Module> modules;
};

TEST_F(Layers, EachReadmeListsItsFoldersHeaders) {
  for (const auto& [folder, m] : modules) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(m.readme) << folder << "/README.md is missing";
    std::set<std::string> listed;
    for (const auto& h : m.publicHeaders) EXPECT_TRUE(listed.insert(h).second) << h << " listed twice";
    for (const auto& h : m.internalHeaders) EXPECT_TRUE(listed.insert(h).second) << h << " listed twice";
    const std::vector<std::string> held = headersOf(folder);
    EXPECT_EQ(listed, std::set<std::string>(held.begin(), held.end()));
    for (const auto& d : m.dependsOn) EXPECT_TRUE(modules.count(d) > 0) << "depends on an unknown folder " << d;
  }
}

// The library's folders depend on one another as their READMEs say, and
// those dependencies run one way.
TEST_F(Layers, LibraryFoldersIncludeOnlyWhatTheyDependOn) {
  for (const auto& folder : kLibrary) {
    const Module& m = modules[folder];
    for (const std::string& source : filesOf(folder)) {
      for (const Include& inc : includesOf(source)) {
        SCOPED_TRACE(source + " includes " + inc.folder + "/" + inc.header);
        ASSERT_NE(inc.folder, "?") << "an include that names no file of the sources";
        if (inc.folder == folder) continue;
        if (inc.folder.empty()) {
          EXPECT_TRUE(inc.header == "xcrypto_export.h" || inc.header == "xcrypto_version.h" || m.anyPublic);
          continue;
        }
        if (m.anyPublic) {
          EXPECT_TRUE(isPublic(inc) || m.dependsOn.count(inc.folder) > 0) << "an internal header of another folder";
          continue;
        }
        EXPECT_TRUE(m.dependsOn.count(inc.folder) > 0) << folder << " does not depend on " << inc.folder;
      }
    }
  }
  // No cycle: a walk along the dependencies never comes back.
  std::map<std::string, int> state;  // 1 being walked, 2 done
  std::function<void(const std::string&, std::vector<std::string>&)> walk = [&](const std::string& f,
                                                                                 std::vector<std::string>& path) {
    if (state[f] == 2) return;
    path.push_back(f);
    if (state[f] == 1) {
      std::string cycle;
      for (const auto& p : path) cycle += p + " -> ";
      ADD_FAILURE() << "a cycle: " << cycle;
      path.pop_back();
      return;
    }
    state[f] = 1;
    for (const auto& d : modules[f].dependsOn) walk(d, path);
    state[f] = 2;
    path.pop_back();
  };
  for (const auto& folder : kLibrary) {
    std::vector<std::string> path;
    walk(folder, path);
  }
}

// Folders that stand in a fixed order: the lower never includes the upper,
// nor names it among what it depends on. The signer (the xcrypto edition's
// test encryption with it) sits below the fiscal document utilities.
// The content rules' checker is written from DGI's format on its own and
// never calls the composer, so that each checks the other.
TEST_F(Layers, RulesNeverIncludeTheComposer) {
  const std::vector<std::string> sources = filesOf("rules");
  ASSERT_FALSE(sources.empty());
  for (const std::string& source : sources) {
    const std::string text = readText(kRoot / source);
    EXPECT_EQ(text.find("compose/"), std::string::npos) << source << " names the composer";
  }
  EXPECT_EQ(modules["rules"].dependsOn.count("compose"), 0u);
}

TEST_F(Layers, LowerFoldersNeverIncludeTheOnesAbove) {
  struct Order {
    std::string lower, upper;
  };
  const Order orders[] = {
      {"signing", "documents"},
      {"xml", "signing"},
      {"pki", "xml"},
      {"documents", "formats"},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.lower + " below " + order.upper);
    EXPECT_EQ(modules[order.lower].dependsOn.count(order.upper), 0u);
    for (const std::string& source : filesOf(order.lower))
      for (const Include& inc : includesOf(source)) EXPECT_NE(inc.folder, order.upper) << source << " includes " << inc.header;
  }
}

// A public header (and a chief header) includes public headers alone, so
// that the installed tree needs nothing else.
TEST_F(Layers, PublicHeadersIncludeOnlyPublicHeaders) {
  std::vector<std::string> sources = {"xcrypto.h", "xqr.h", "xcrypto_c.h", "xcrypto_outbox.h", "xcrypto_print.h"};
  for (const auto& folder : kLibrary)
    for (const auto& h : modules[folder].publicHeaders) sources.push_back(folder + "/" + h);
  for (const std::string& source : sources) {
    for (const Include& inc : includesOf(source)) {
      SCOPED_TRACE(source + " includes " + inc.folder + "/" + inc.header);
      EXPECT_TRUE(isPublic(inc));
    }
  }
}

// The tool and the local DGI service use the public API, and reach inside
// the library through their library_internals.h alone.
TEST_F(Layers, ProgramsUseThePublicApiAndTheirHelperSet) {
  for (const auto& folder : kPrograms) {
    const Module& m = modules[folder];
    for (const std::string& source : filesOf(folder)) {
      const bool helperSet = fs::path(source).filename() == "library_internals.h";
      for (const Include& inc : includesOf(source)) {
        SCOPED_TRACE(source + " includes " + inc.folder + "/" + inc.header);
        ASSERT_NE(inc.folder, "?") << "an include that names no file of the sources";
        if (inc.folder == folder || isPublic(inc)) continue;
        if (m.dependsOn.count(inc.folder) > 0) continue;
        EXPECT_TRUE(helperSet && m.helperSet && isLibrary(inc.folder))
            << "an internal header of the library outside library_internals.h";
      }
    }
  }
}

// cmakeList gives the words of `set(NAME ...)` in a CMake file.
std::vector<std::string> cmakeList(const fs::path& file, const std::string& name) {
  const std::string text = readText(file);
  const size_t at = text.find("set(" + name);
  if (at == std::string::npos) return {};
  std::istringstream words(text.substr(at + 4 + name.size(), text.find(')', at) - at - 4 - name.size()));
  std::vector<std::string> out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// The install rule installs the headers of the installed folders but the
// internal ones, which are exactly those the READMEs call internal.
TEST_F(Layers, TheInstallRuleLeavesOutTheInternalHeaders) {
  const std::vector<std::string> dirs = cmakeList(kRoot / "CMakeLists.txt", "XCRYPTO_HEADER_DIRS");
  const std::vector<std::string> excluded = cmakeList(kRoot / "CMakeLists.txt", "XCRYPTO_INTERNAL_HEADERS");
  ASSERT_FALSE(dirs.empty());
  ASSERT_FALSE(excluded.empty());
  const std::set<std::string> excludedSet(excluded.begin(), excluded.end());
  std::set<std::string> internal;
  for (const auto& folder : kLibrary) {
    // Installed: a folder of the list or below one, but the Qt backend's.
    bool installed = false;
    for (const auto& d : dirs) installed = installed || folder == d || folder.rfind(d + "/", 0) == 0;
    SCOPED_TRACE(folder);
    if (!installed) {
      EXPECT_TRUE(modules[folder].publicHeaders.empty()) << "public headers in a folder that is not installed";
      continue;
    }
    for (const auto& h : modules[folder].internalHeaders) internal.insert(folder + "/" + h);
    for (const auto& h : modules[folder].publicHeaders) EXPECT_EQ(excludedSet.count(folder + "/" + h), 0u) << h;
  }
  EXPECT_EQ(excludedSet, internal);
}

}  // namespace
