// permission_catalogue_gen: expands the compact permission catalogue (data/permission_catalogue.txt)
// into the sorted constant data declared in context/permission_catalogue_data.hpp.
//
//   permission_catalogue_gen INPUT OUTPUT
//
// Fails (exit 1, one "INPUT:LINE: message" line per fault on stderr, OUTPUT not written) on a
// malformed line, a duplicate manifest, permission or set identifier, a set identifier that is
// also a permission identifier, a manifest without exactly one default set, an "except" that names
// no rule-made permission, a set member that resolves to nothing, or sets that contain themselves.
// Built for the host and run by the build; it uses nothing but the standard library.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Permission {
  std::string id;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::vector<std::pair<std::string, std::string>>> scope;  // (member, pattern)
  int line = 0;
  bool from_rule = false;
  bool excepted = false;
};

struct Group {
  std::string id;
  std::vector<std::string> members;
  int line = 0;
};

struct BaseDir {
  std::string name;
  std::vector<std::string> vars;
};

struct ScopeKind {
  std::string id_template;
  std::optional<std::string> suffix;
  int line = 0;
};

struct DirSet {
  std::string id_template;
  std::vector<std::string> member_templates;
  int line = 0;
};

struct Manifest {
  std::string name;
  int line = 0;
  std::vector<Permission> permissions;
  std::vector<Group> sets;
  std::optional<Group> default_set;
  std::vector<BaseDir> basedirs;
  std::vector<ScopeKind> scope_kinds;
  std::vector<DirSet> dir_sets;
};

std::string g_input;
int g_errors = 0;

void fail(int line, const std::string& msg) {
  std::cerr << g_input << ":" << line << ": " << msg << "\n";
  ++g_errors;
}

std::vector<std::string> split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string fill(const std::string& tmpl, const std::string& name) {
  std::string out;
  const std::string key = "{name}";
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = tmpl.find(key, pos);
    if (at == std::string::npos) break;
    out += tmpl.substr(pos, at - pos);
    out += name;
    pos = at + key.size();
  }
  out += tmpl.substr(pos);
  return out;
}

// Reads the sections "allow ...", "deny ...", "scope-url ...", "scope-path ..." of a permission line.
bool read_sections(const std::vector<std::string>& toks, std::size_t from, Permission& p, int line) {
  enum { None, Allow, Deny, Url, Path } section = None;
  std::set<std::string> seen;
  for (std::size_t i = from; i < toks.size(); ++i) {
    const std::string& t = toks[i];
    if (t == "allow" || t == "deny" || t == "scope-url" || t == "scope-path") {
      if (!seen.insert(t).second) {
        fail(line, "section `" + t + "` given twice");
        return false;
      }
      section = t == "allow" ? Allow : t == "deny" ? Deny : t == "scope-url" ? Url : Path;
      if (section == Url || section == Path) {
        if (!p.scope) p.scope.emplace();
      }
      continue;
    }
    switch (section) {
      case None: fail(line, "`" + t + "` outside a section"); return false;
      case Allow: p.allowed.push_back(t); break;
      case Deny: p.denied.push_back(t); break;
      case Url: p.scope->emplace_back("url", t); break;
      case Path: p.scope->emplace_back("path", t); break;
    }
  }
  return true;
}

bool valid_identifier(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::vector<Manifest> parse(std::istream& in) {
  std::vector<Manifest> out;
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    auto toks = split(raw);
    if (toks.empty() || toks[0][0] == '#') continue;
    const std::string& d = toks[0];
    if (d == "manifest") {
      if (toks.size() != 2 || !valid_identifier(toks[1])) {
        fail(line, "expected `manifest NAME`");
        continue;
      }
      Manifest m;
      m.name = toks[1];
      m.line = line;
      out.push_back(std::move(m));
      continue;
    }
    if (out.empty()) {
      fail(line, "`" + d + "` before the first manifest");
      continue;
    }
    Manifest& m = out.back();
    if (d == "rule") {
      if (toks.size() < 2) fail(line, "`rule` needs at least one command");
      for (std::size_t i = 1; i < toks.size(); ++i) {
        Permission a{"allow-" + dashed(toks[i]), {toks[i]}, {}, std::nullopt, line, true, false};
        Permission n{"deny-" + dashed(toks[i]), {}, {toks[i]}, std::nullopt, line, true, false};
        m.permissions.push_back(std::move(a));
        m.permissions.push_back(std::move(n));
      }
    } else if (d == "word") {
      if (toks.size() != 3) {
        fail(line, "expected `word WORD COMMAND`");
        continue;
      }
      m.permissions.push_back({"allow-" + dashed(toks[1]), {toks[2]}, {}, std::nullopt, line, false, false});
      m.permissions.push_back({"deny-" + dashed(toks[1]), {}, {toks[2]}, std::nullopt, line, false, false});
    } else if (d == "permission") {
      if (toks.size() < 2 || !valid_identifier(toks[1])) {
        fail(line, "expected `permission ID ...`");
        continue;
      }
      Permission p;
      p.id = toks[1];
      p.line = line;
      if (read_sections(toks, 2, p, line)) m.permissions.push_back(std::move(p));
    } else if (d == "except") {
      if (toks.size() < 2) {
        fail(line, "expected `except ID ...`");
        continue;
      }
      auto it = std::find_if(m.permissions.begin(), m.permissions.end(),
                             [&](const Permission& p) { return p.id == toks[1] && p.from_rule; });
      if (it == m.permissions.end()) {
        fail(line, "`except " + toks[1] + "` names no permission made by a rule of manifest " + m.name);
        continue;
      }
      if (it->excepted) {
        fail(line, "duplicate exception for `" + toks[1] + "`");
        continue;
      }
      Permission p;
      p.id = it->id;
      p.line = line;
      p.from_rule = true;
      p.excepted = true;
      if (read_sections(toks, 2, p, line)) *it = std::move(p);
    } else if (d == "default") {
      if (m.default_set) {
        fail(line, "manifest " + m.name + " has a second default set");
        continue;
      }
      m.default_set = Group{"default", {toks.begin() + 1, toks.end()}, line};
    } else if (d == "set") {
      if (toks.size() < 2 || !valid_identifier(toks[1])) {
        fail(line, "expected `set ID MEMBER...`");
        continue;
      }
      m.sets.push_back({toks[1], {toks.begin() + 2, toks.end()}, line});
    } else if (d == "basedir") {
      if (toks.size() < 2 || !valid_identifier(toks[1])) {
        fail(line, "expected `basedir NAME [VAR...]`");
        continue;
      }
      BaseDir b{toks[1], {toks.begin() + 2, toks.end()}};
      if (b.vars.empty()) b.vars.push_back("$" + upper(b.name));
      m.basedirs.push_back(std::move(b));
    } else if (d == "scope-kind") {
      if (toks.size() < 2 || toks.size() > 3) {
        fail(line, "expected `scope-kind ID [SUFFIX]`");
        continue;
      }
      ScopeKind k{toks[1], std::nullopt, line};
      if (toks.size() == 3) k.suffix = toks[2];
      m.scope_kinds.push_back(std::move(k));
    } else if (d == "dir-set") {
      if (toks.size() < 3) {
        fail(line, "expected `dir-set ID MEMBER...`");
        continue;
      }
      m.dir_sets.push_back({toks[1], {toks.begin() + 2, toks.end()}, line});
    } else {
      fail(line, "unknown directive `" + d + "`");
    }
  }
  return out;
}

// The rule-based parts of a manifest: scope permissions and directory sets per base directory.
void expand(Manifest& m) {
  for (const auto& b : m.basedirs) {
    for (const auto& k : m.scope_kinds) {
      Permission p;
      p.id = fill(k.id_template, b.name);
      p.line = k.line;
      p.scope.emplace();
      for (const auto& v : b.vars) {
        p.scope->emplace_back("path", v);
        if (k.suffix) p.scope->emplace_back("path", v + *k.suffix);
      }
      m.permissions.push_back(std::move(p));
    }
    for (const auto& s : m.dir_sets) {
      Group g;
      g.id = fill(s.id_template, b.name);
      g.line = s.line;
      for (const auto& t : s.member_templates) g.members.push_back(fill(t, b.name));
      m.sets.push_back(std::move(g));
    }
  }
}

void check(std::vector<Manifest>& ms) {
  std::map<std::string, const Manifest*> by_name;
  for (const auto& m : ms) {
    if (!by_name.emplace(m.name, &m).second) fail(m.line, "duplicate manifest `" + m.name + "`");
  }
  for (auto& m : ms) {
    if (!m.default_set) fail(m.line, "manifest " + m.name + " has no default set");
    std::map<std::string, int> perm_ids;
    for (const auto& p : m.permissions) {
      if (!valid_identifier(p.id)) fail(p.line, "invalid identifier `" + p.id + "`");
      if (p.id == "default") fail(p.line, "`default` names the default set, not a permission");
      if (!perm_ids.emplace(p.id, p.line).second) {
        fail(p.line, "duplicate permission identifier `" + p.id + "` in manifest " + m.name);
      }
    }
    std::set<std::string> set_ids;
    for (const auto& s : m.sets) {
      if (!valid_identifier(s.id)) fail(s.line, "invalid identifier `" + s.id + "`");
      if (s.id == "default") fail(s.line, "`default` names the default set; use `default`");
      if (!set_ids.insert(s.id).second) fail(s.line, "duplicate set identifier `" + s.id + "` in manifest " + m.name);
      if (perm_ids.count(s.id))
        fail(s.line, "set `" + s.id + "` has the identifier of a permission in manifest " + m.name);
    }
  }
  if (g_errors) return;

  // Every member must resolve: a permission or set of the same manifest, or "<manifest>:<set>".
  using Node = std::pair<const Manifest*, std::string>;  // (manifest, set id or "default")
  auto find_set = [&](const Manifest* m, const std::string& id) -> const Group* {
    if (id == "default") return m->default_set ? &*m->default_set : nullptr;
    for (const auto& s : m->sets) {
      if (s.id == id) return &s;
    }
    return nullptr;
  };
  auto has_permission = [](const Manifest* m, const std::string& id) {
    return std::any_of(m->permissions.begin(), m->permissions.end(), [&](const Permission& p) { return p.id == id; });
  };
  // The set that a member names, if it names one.
  auto member_set = [&](const Manifest* m, const std::string& member) -> std::optional<Node> {
    if (has_permission(m, member)) return std::nullopt;
    if (find_set(m, member)) return Node{m, member};
    auto colon = member.rfind(':');
    if (colon != std::string::npos) {
      auto other = by_name.find(member.substr(0, colon));
      if (other != by_name.end() && find_set(other->second, member.substr(colon + 1))) {
        return Node{other->second, member.substr(colon + 1)};
      }
    }
    return Node{nullptr, member};
  };
  for (const auto& m : ms) {
    std::vector<const Group*> groups;
    if (m.default_set) groups.push_back(&*m.default_set);
    for (const auto& s : m.sets) groups.push_back(&s);
    for (const Group* g : groups) {
      for (const auto& member : g->members) {
        auto n = member_set(&m, member);
        if (n && n->first == nullptr) {
          fail(g->line,
               "member `" + member + "` of set `" + g->id + "` in manifest " + m.name + " resolves to nothing");
        }
      }
    }
  }
  if (g_errors) return;

  // Sets that contain themselves (directly or through others) could never be expanded.
  std::map<Node, int> state;  // absent = unvisited, 1 = on the current path, 2 = done
  std::function<void(const Node&)> visit = [&](const Node& n) {
    state[n] = 1;
    const Group* g = find_set(n.first, n.second);
    for (const auto& member : g->members) {
      auto next = member_set(n.first, member);
      if (!next) continue;
      auto st = state.find(*next);
      if (st == state.end()) {
        visit(*next);
      } else if (st->second == 1) {
        fail(g->line, "set `" + g->id + "` of manifest " + n.first->name + " contains itself through `" + member + "`");
      }
    }
    state[n] = 2;
  };
  for (const auto& m : ms) {
    if (m.default_set && !state.count(Node{&m, "default"})) visit(Node{&m, "default"});
    for (const auto& s : m.sets) {
      if (!state.count(Node{&m, s.id})) visit(Node{&m, s.id});
    }
  }
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate(std::vector<Manifest> ms) {
  std::sort(ms.begin(), ms.end(), [](const Manifest& a, const Manifest& b) { return a.name < b.name; });
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> scopes;
  std::ostringstream perms, sets, manifests;
  std::size_t perm_count = 0, set_count = 0;
  auto slice = [](std::size_t first, std::size_t count) {
    return "{" + std::to_string(first) + ", " + std::to_string(count) + "}";
  };
  auto add_words = [&](const std::vector<std::string>& ws) {
    std::size_t first = words.size();
    words.insert(words.end(), ws.begin(), ws.end());
    return slice(first, ws.size());
  };
  for (auto& m : ms) {
    std::sort(m.permissions.begin(), m.permissions.end(),
              [](const Permission& a, const Permission& b) { return a.id < b.id; });
    std::sort(m.sets.begin(), m.sets.end(), [](const Group& a, const Group& b) { return a.id < b.id; });
    std::size_t pfirst = perm_count, sfirst = set_count;
    for (const auto& p : m.permissions) {
      std::string allowed = add_words(p.allowed);
      std::string denied = add_words(p.denied);
      std::size_t scope_first = scopes.size();
      if (p.scope) scopes.insert(scopes.end(), p.scope->begin(), p.scope->end());
      perms << "    {" << quoted(p.id) << ", " << allowed << ", " << denied << ", " << (p.scope ? "true" : "false")
            << ", " << slice(scope_first, p.scope ? p.scope->size() : 0) << "},\n";
      ++perm_count;
    }
    for (const auto& s : m.sets) {
      sets << "    {" << quoted(s.id) << ", " << add_words(s.members) << "},\n";
      ++set_count;
    }
    manifests << "    {" << quoted(m.name) << ", {" << quoted(m.default_set->id) << ", "
              << add_words(m.default_set->members) << "}, " << slice(pfirst, perm_count - pfirst) << ", "
              << slice(sfirst, set_count - sfirst) << "},\n";
  }
  std::ostringstream out;
  out << "// Generated by permission_catalogue_gen from permission_catalogue.txt; do not edit.\n"
      << "#include \"context/permission_catalogue_data.hpp\"\n\n"
      << "namespace tessaverdin::context::catalogue_data {\n\nnamespace {\n\n"
      << "using namespace std::string_view_literals;\n\n";
  out << "const std::string_view kWords[] = {\n";
  for (const auto& w : words) out << "    " << quoted(w) << "sv,\n";
  if (words.empty()) out << "    \"\"sv,\n";
  out << "};\n\nconst ScopeEntryData kScopeEntries[] = {\n";
  for (const auto& [member, value] : scopes) out << "    {" << quoted(member) << "sv, " << quoted(value) << "sv},\n";
  if (scopes.empty()) out << "    {\"\"sv, \"\"sv},\n";
  out << "};\n\nconst PermissionData kPermissions[] = {\n" << perms.str();
  if (perm_count == 0) out << "    {\"\"sv, {}, {}, false, {}},\n";
  out << "};\n\nconst GroupData kSets[] = {\n" << sets.str();
  if (set_count == 0) out << "    {\"\"sv, {}},\n";
  out << "};\n\nconst ManifestData kManifests[] = {\n" << manifests.str();
  if (ms.empty()) out << "    {\"\"sv, {}, {}, {}},\n";
  out << "};\n\n}  // namespace\n\n";
  out << "std::span<const ManifestData> manifests() { return {kManifests, " << ms.size() << "}; }\n"
      << "std::span<const PermissionData> permissions() { return {kPermissions, " << perm_count << "}; }\n"
      << "std::span<const GroupData> sets() { return {kSets, " << set_count << "}; }\n"
      << "std::span<const std::string_view> words() { return {kWords, " << words.size() << "}; }\n"
      << "std::span<const ScopeEntryData> scope_entries() { return {kScopeEntries, " << scopes.size() << "}; }\n\n"
      << "}  // namespace tessaverdin::context::catalogue_data\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: permission_catalogue_gen INPUT OUTPUT\n";
    return 2;
  }
  g_input = argv[1];
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << g_input << ": cannot open\n";
    return 1;
  }
  auto ms = parse(in);
  for (auto& m : ms) expand(m);
  check(ms);
  if (g_errors) return 1;
  std::string text = generate(std::move(ms));
  // Written beside the target and renamed, so a failed run never leaves a half file behind.
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::cerr << tmp << ": write failed\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << argv[2] << ": rename failed\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
