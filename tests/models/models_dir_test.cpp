// Catalogue listing, presence, deletion and the choice of the model file to load.
#include <gtest/gtest.h>

#include <cstdlib>

#include "models/catalogue.hpp"
#include "models/models_dir.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::models {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::write_text;

// Sets or clears one environment variable and restores the earlier value, or its absence, on
// destruction. old_ tells "unset" apart from "empty". name_ is kept as a pointer, so the name must
// outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The model variable is cleared for every test, so the caller's environment cannot change which
// model resolve_model_path picks.
struct ModelsHome : ::testing::Test {
  TempDir home;
  ScopedHome scoped{home.path()};
  ScopedEnv no_env{kModelEnvVar, nullptr};
  std::filesystem::path dir = home.path() / "Tessaverdin" / ".models";
};

// Four entries come back in catalogue order. The url is the base plus /resolve/main/ plus the
// name, and downloaded reflects whether the file exists. OrderedJson keeps key order, so the
// compact text can be compared exactly.
TEST_F(ModelsHome, ListShowsTheFourModelsInCatalogueOrderWithExactTexts) {
  write_text(dir / "ggml-small.en.bin", "x");
  OrderedJson list = list_whisper_models("https://repo.example/m");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(to_compact(list[0]),
            "{\"name\":\"ggml-tiny.en.bin\",\"url\":\"https://repo.example/m/resolve/main/ggml-tiny.en.bin\","
            "\"size_mb\":75,\"description\":\"tiny.en — fastest (~4× realtime CPU), rough accuracy\","
            "\"downloaded\":false}");
  EXPECT_EQ(list[1]["description"], "base.en — recommended, ~realtime on CPU, good accuracy");
  EXPECT_EQ(list[1]["size_mb"], 142);
  EXPECT_EQ(list[2]["name"], "ggml-small.en.bin");
  EXPECT_EQ(list[2]["description"], "small.en — ~0.5× realtime, very good accuracy");
  EXPECT_TRUE(list[2]["downloaded"].get<bool>());
  EXPECT_EQ(list[3]["name"], "ggml-medium.en.bin");
  EXPECT_EQ(list[3]["size_mb"], 1500);
  EXPECT_EQ(list[3]["description"], "medium.en — ~0.2× realtime, excellent accuracy");
}

// Listing creates the models folder when it is missing.
TEST_F(ModelsHome, ListCreatesTheModelsFolder) {
  ASSERT_FALSE(std::filesystem::exists(dir));
  list_whisper_models("https://r");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// A file where the folder should be makes listing throw with the system text, while
// resolve_model_path just gives nullopt.
TEST_F(ModelsHome, AFileInPlaceOfTheModelsFolderFailsWithItsOsText) {
  write_text(dir, "not a folder");
  try {
    list_whisper_models("https://r");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("(os error "), std::string::npos) << e.text();
  }
  EXPECT_EQ(resolve_model_path(), std::nullopt);
}

// Only exact catalogue names count: other ggml files, .part files and names without .bin do not.
TEST_F(ModelsHome, PresenceCountsOnlyCatalogueNamesNeverPartFilesOrOthers) {
  write_text(dir / "ggml-large-v3.bin", "x");
  write_text(dir / "ggml-base.en.bin.part", "x");
  write_text(dir / "ggml-tiny.en", "x");
  EXPECT_FALSE(any_whisper_model_present());
  write_text(dir / "ggml-medium.en.bin", "x");
  EXPECT_TRUE(any_whisper_model_present());
}

// Names are checked against the catalogue before anything on disk: other case, a .part suffix, a
// path step and an empty name all give "unknown model". A missing file is not an error, and only
// the named file is removed.
TEST_F(ModelsHome, DeleteRefusesUnknownNamesAndToleratesMissingFiles) {
  for (const char* bad : {"base.en", "GGML-BASE.EN.BIN", "ggml-base.en.bin.part", "../x", ""}) {
    try {
      delete_whisper_model(bad);
      FAIL() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "unknown model");
    }
  }
  EXPECT_NO_THROW(delete_whisper_model("ggml-base.en.bin"));
  write_text(dir / "ggml-base.en.bin", "x");
  write_text(dir / "ggml-tiny.en.bin", "x");
  delete_whisper_model("ggml-base.en.bin");
  EXPECT_FALSE(std::filesystem::exists(dir / "ggml-base.en.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ggml-tiny.en.bin"));
}

// A non-empty folder under the model's name cannot be removed, and the system text is reported.
TEST_F(ModelsHome, DeleteOfAnEntryThatCannotBeRemovedReportsTheOsText) {
  write_text(dir / "ggml-base.en.bin" / "inside", "x");
  try {
    delete_whisper_model("ggml-base.en.bin");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("(os error "), std::string::npos) << e.text();
  }
}

// One row of the resolve table. An absent env leaves the variable unset; an absent expect means no
// model is found.
struct ResolveCase {
  const char* name;
  std::vector<std::string> files;
  std::optional<std::string> env;     // "$ABS/..." is replaced by an absolute path outside the folder
  std::optional<std::string> expect;  // file name in the models folder, "$ABS" for the outside file
};

// The variable comes first: relative to the models folder, or absolute. If that file is missing,
// base.en wins, then the other catalogue models in catalogue order. The value is not trimmed.
TEST_F(ModelsHome, ResolveModelPathFollowsEnvThenBaseThenCatalogueOrder) {
  TempDir outside;
  write_text(outside / "custom.bin", "x");
  const std::string abs = (outside / "custom.bin").string();
  std::vector<ResolveCase> cases = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"base only", {"ggml-base.en.bin"}, std::nullopt, "ggml-base.en.bin"},
      {"env relative", {"mine.bin", "ggml-base.en.bin"}, "mine.bin", "mine.bin"},
      {"env absolute outside", {}, "$ABS", "$ABS"},
      {"env missing falls back to base", {"ggml-base.en.bin"}, "gone.bin", "ggml-base.en.bin"},
      {"env missing, nothing else", {}, "gone.bin", std::nullopt},
      {"env value is not trimmed", {"mine.bin"}, " mine.bin", std::nullopt},
      {"other catalogue models in catalogue order",
       {"ggml-medium.en.bin", "ggml-small.en.bin"},
       std::nullopt,
       "ggml-small.en.bin"},
      {"tiny comes first", {"ggml-medium.en.bin", "ggml-tiny.en.bin"}, std::nullopt, "ggml-tiny.en.bin"},
      {"base wins over the rest", {"ggml-tiny.en.bin", "ggml-base.en.bin"}, std::nullopt, "ggml-base.en.bin"},
      {"part files never count", {"ggml-base.en.bin.part", "ggml-tiny.en.bin.part"}, std::nullopt, std::nullopt},
      {"non-catalogue ggml files do not count", {"ggml-large.bin"}, std::nullopt, std::nullopt},
  };
  // Each case rebuilds the folder from nothing, so files from one row cannot leak into the next.
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& f : c.files) write_text(dir / f, "x");
    std::optional<std::string> env = c.env;
    if (env && *env == "$ABS") env = abs;
    // The variable is scoped to one iteration. The fixture's no_env restores the caller's value
    // once the test ends.
    ScopedEnv e(kModelEnvVar, env ? env->c_str() : nullptr);
    auto got = resolve_model_path();
    if (!c.expect) {
      EXPECT_EQ(got, std::nullopt) << c.name;
    } else if (*c.expect == "$ABS") {
      EXPECT_EQ(got, std::filesystem::path(abs)) << c.name;
    } else {
      EXPECT_EQ(got, dir / *c.expect) << c.name;
    }
  }
}

// A value that is not valid UTF-8 is ignored even though such a file exists, so the fallback to
// base.en applies.
TEST_F(ModelsHome, EnvValueThatIsNotUtf8IsIgnored) {
  write_text(dir / "ggml-base.en.bin", "x");
  write_text(dir / "m\xff.bin", "x");
  ScopedEnv e(kModelEnvVar, "m\xff.bin");
  EXPECT_EQ(resolve_model_path(), dir / "ggml-base.en.bin");
}

// Lookup is by exact file name: a short name or a trailing space finds nothing. The URL joins the
// base, /resolve/main/ and the name.
TEST(Catalogue, NamesAreExactFileNames) {
  EXPECT_EQ(find_model("base.en"), nullptr);
  EXPECT_EQ(find_model("ggml-base.en.bin "), nullptr);
  ASSERT_NE(find_model("ggml-base.en.bin"), nullptr);
  EXPECT_EQ(catalogue_names_joined(), "ggml-tiny.en.bin, ggml-base.en.bin, ggml-small.en.bin, ggml-medium.en.bin");
  EXPECT_EQ(model_url("https://h/r", "ggml-tiny.en.bin"), "https://h/r/resolve/main/ggml-tiny.en.bin");
}

}  // namespace
}  // namespace tessaverdin::models
