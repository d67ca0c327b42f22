/*
 * Checks that reading a configuration from TOML and writing one back agree, down to the exact text
 * of errors and output. The reading cases reduce a parse to one string, the JSON form or the error
 * display, and compare it with a literal. The writing cases build an `AppConfig` in code, render
 * it, and look at the text, a golden file or the refusal message. Most written text is then parsed
 * again and must equal the configuration it came from. A seeded generator ends the run by sending
 * many odd configurations round the same loop. The tests share no state apart from the golden
 * files on disk.
 */
#include "config/toml_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "config/json_config.hpp"
#include "config/template.hpp"

namespace quorvane::config {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------------
// Reading: every case gives either the configuration read (as its JSON form) or the exact error display.

std::string read_outcome(std::string_view text) {
  auto config = parse_app_config(text);
  if (!config) return config.error().display();
  // The indent of -1 puts the JSON on one line, and its object keys come out sorted, so the
  // expected strings list `compaction` before `defaults` before `providers`. The `replace` handler
  // substitutes bytes that are not valid UTF-8 instead of throwing, so a bad string shows up as a
  // mismatch and not as an exception.
  return serialize(*config).dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(TomlConfigRead, EdgeCases) {
  struct Case {
    const char* name;
    std::string_view text;
    // Carets cover the offending value in bytes: `"十"` gets five, three for the character and two
    // for the quotes. A missing field has no value to point at, so the carets lie under the
    // entry's header, or under the value itself where the entry is written inline. For a file with
    // CR LF ends, the quoted line keeps its CR.
    std::string_view outcome;
  };
  // Some rows look alike but differ on purpose. An overflowing `1e999` fails even under an
  // unrecognised key, yet passes as a surplus element of `defaults`, because elements beyond the
  // fields are not read. A table given as an array is filled by position, and may be short only
  // where the remaining fields have defaults. A local date passes for a table without any known
  // keys, so `defaults` accepts it while a provider then lacks `id`. Channel integers reach from
  // -9223372036854775808 to 18446744073709551615; one more is out of range.
  const Case cases[] = {
      {"empty text", "",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"comments only", "# nothing\n\n   # here\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"first entry lacks id, second lacks type", "[[providers]]\ntype = \"openai\"\n[[providers]]\nid = \"x\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [[providers]]\n  | ^^^^^^^^^^^^^\nmissing field `id`\n"},
      {"entry lacks id and type", "[[providers]]\napi_key = \"\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [[providers]]\n  | ^^^^^^^^^^^^^\nmissing field `id`\n"},
      {"bad value before missing key", "[[providers]]\napi_key = 5\n",
       "TOML parse error at line 2, column 11\n  |\n2 | api_key = 5\n  |           ^\ninvalid type: integer `5`, "
       "expected a string\n"},
      {"key that sorts first decides", "[[providers]]\nbase_url = 1\napi_key = 2\n",
       "TOML parse error at line 3, column 11\n  |\n3 | api_key = 2\n  |           ^\ninvalid type: integer `2`, "
       "expected a string\n"},
      {"type differing in case", "[[providers]]\nid = \"a\"\ntype = \"OpenAI\"\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = \"OpenAI\"\n  |        ^^^^^^^^\nunknown variant "
       "`OpenAI`, expected one of `anthropic`, `openai`, `google`, `openai-compatible`\n"},
      {"type with underscore", "[[providers]]\nid = \"a\"\ntype = \"openai_compatible\"\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = \"openai_compatible\"\n  |        "
       "^^^^^^^^^^^^^^^^^^^\nunknown variant `openai_compatible`, expected one of `anthropic`, `openai`, `google`, "
       "`openai-compatible`\n"},
      {"type as inline tables",
       "[[providers]]\nid = \"a\"\ntype = { google = {} }\n[[providers]]\nid = \"b\"\ntype = { google = [] }\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[{\"api_key\":\"\",\"base_url\":"
       "\"\",\"id\":\"a\",\"models\":[],\"type\":\"google\"},{\"api_key\":\"\",\"base_url\":\"\",\"id\":\"b\","
       "\"models\":[],\"type\":\"google\"}]}"},
      {"type as empty inline table", "[[providers]]\nid = \"a\"\ntype = {}\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = {}\n  |        ^^\nwanted exactly 1 element, found 0 "
       "elements\n"},
      {"type as table of two keys", "[[providers]]\nid = \"a\"\ntype = { google = {}, openai = {} }\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = { google = {}, openai = {} }\n  |        "
       "^^^^^^^^^^^^^^^^^^^^^^^^^^^^\nwanted exactly 1 element, more than 1 element\n"},
      {"type name over a non-empty table", "[[providers]]\nid = \"a\"\ntype = { google = { x = 1 } }\n",
       "TOML parse error at line 3, column 19\n  |\n3 | type = { google = { x = 1 } }\n  |                   "
       "^^^^^^^^^\nexpected empty table\n"},
      {"type name over a non-empty array", "[[providers]]\nid = \"a\"\ntype = { google = [1] }\n",
       "TOML parse error at line 3, column 19\n  |\n3 | type = { google = [1] }\n  |                   ^^^\nexpected "
       "empty array\n"},
      {"type name over a datetime", "[[providers]]\nid = \"a\"\ntype = { google = 1979-05-27 }\n",
       "TOML parse error at line 3, column 19\n  |\n3 | type = { google = 1979-05-27 }\n  |                   "
       "^^^^^^^^^^\nexpected table, found datetime\n"},
      {"type as integer", "[[providers]]\nid = \"a\"\ntype = 1\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = 1\n  |        ^\nwanted string or table\n"},
      {"type as array", "[[providers]]\nid = \"a\"\ntype = [\"openai\"]\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = [\"openai\"]\n  |        ^^^^^^^^^^\nwanted string or "
       "table\n"},
      {"unrecognised keys are skipped",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\nLanguage = \"x\"\n[[providers.model]]\nname = 1\n[provider]\nx = "
       "1\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[{\"api_key\":\"\",\"base_url\":"
       "\"\",\"id\":\"a\",\"models\":[],\"type\":\"openai\"}]}"},
      {"largest context window",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = "
       "4294967295\nmax_output_tokens = 0xFF\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[{\"api_key\":\"\",\"base_url\":"
       "\"\",\"id\":\"a\",\"models\":[{\"capabilities\":[],\"context_window\":4294967295,\"enabled\":true,\"max_output_"
       "tokens\":255,\"name\":\"m\"}],\"type\":\"openai\"}]}"},
      {"context window too large",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = "
       "4294967296\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = 4294967296\n  |                  "
       "^^^^^^^^^^\ninvalid value: integer `4294967296`, expected u32\n"},
      {"negative context window",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = -1\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = -1\n  |                  ^^\ninvalid value: "
       "integer `-1`, expected u32\n"},
      {"context window as float",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = 128000.0\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = 128000.0\n  |                  "
       "^^^^^^^^\ninvalid type: floating point `128000.0`, expected u32\n"},
      {"context window as string",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = "
       "\"128000\"\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = \"128000\"\n  |                  "
       "^^^^^^^^\ninvalid type: string \"128000\", expected u32\n"},
      {"context window wider than 64 bits",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = "
       "18446744073709551616\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = 18446744073709551616\n  |                  "
       "^^^^^^^^^^^^^^^^^^^^\ninvalid type: integer `18446744073709551616` as i128, expected u32\n"},
      {"context window beyond u128 as i128",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = "
       "-18446744073709551616\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = -18446744073709551616\n  |                  "
       "^^^^^^^^^^^^^^^^^^^^^\ninvalid type: integer `-18446744073709551616` as i128, expected u32\n"},
      {"context window overflowing float",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = 1e999\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = 1e999\n  |                  "
       "^^^^^\nfloating-point number overflowed\n"},
      {"context window 1.0",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = 1.0\n",
       "TOML parse error at line 6, column 18\n  |\n6 | context_window = 1.0\n  |                  ^^^\ninvalid type: "
       "floating point `1.0`, expected u32\n"},
      {"enabled as string",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\nenabled = \"true\"\n",
       "TOML parse error at line 6, column 11\n  |\n6 | enabled = \"true\"\n  |           ^^^^^^\ninvalid type: string "
       "\"true\", expected a boolean\n"},
      {"capabilities holding a number",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncapabilities = [\"text\", "
       "2]\n",
       "TOML parse error at line 6, column 25\n  |\n6 | capabilities = [\"text\", 2]\n  |                         "
       "^\ninvalid type: integer `2`, expected a string\n"},
      {"empty providers array", "providers = []\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"single providers table", "[providers]\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [providers]\n  | ^^^^^^^^^^^\ninvalid type: map, expected a "
       "sequence\n"},
      {"defaults by position", "defaults = [\"p\", \"m\"]\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"m\",\"provider\":\"p\"},\"providers\":[]}"},
      {"defaults by one position", "defaults = [\"p\"]\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"p\"},\"providers\":[]}"},
      {"defaults elements beyond the fields are not read", "defaults = [\"p\", \"m\", 3, 1e999]\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"m\",\"provider\":\"p\"},\"providers\":[]}"},
      {"provider by position too short", "providers = [[\"openai-1\"]]\n",
       "TOML parse error at line 1, column 14\n  |\n1 | providers = [[\"openai-1\"]]\n  |              "
       "^^^^^^^^^^^^\ninvalid length 1, expected struct ProviderConfig with 5 elements\n"},
      {"model by position empty", "providers = [[\"a\", \"openai\", \"\", \"\", [[]]]]\n",
       "TOML parse error at line 1, column 39\n  |\n1 | providers = [[\"a\", \"openai\", \"\", \"\", [[]]]]\n  |       "
       "                                ^^\ninvalid length 0, expected struct ModelConfig with 6 elements\n"},
      {"provider by position", "providers = [[\"openai-1\", \"openai\", \"\", \"\", [[\"gpt\"]]]]\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[{\"api_key\":\"\",\"base_url\":"
       "\"\",\"id\":\"openai-1\",\"models\":[{\"capabilities\":[],\"context_window\":null,\"enabled\":true,\"max_"
       "output_tokens\":null,\"name\":\"gpt\"}],\"type\":\"openai\"}]}"},
      {"records given as a local date",
       "defaults = 1979-05-27\ncompaction = 1979-05-27\nchannels = 1979-05-27\nhooks = 1979-05-27\n",
       "{\"channels\":{},\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,"
       "\"reserve_tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"provider given as a local date", "providers = [1979-05-27]\n",
       "TOML parse error at line 1, column 14\n  |\n1 | providers = [1979-05-27]\n  |              ^^^^^^^^^^\nmissing "
       "field `id`\n"},
      {"model given as a local date", "[[providers]]\nid = \"a\"\ntype = \"openai\"\nmodels = [1979-05-27]\n",
       "TOML parse error at line 4, column 11\n  |\n4 | models = [1979-05-27]\n  |           ^^^^^^^^^^\nmissing field "
       "`name`\n"},
      {"unrecognised key holding an overflowing float", "x = 1e999\n",
       "TOML parse error at line 1, column 5\n  |\n1 | x = 1e999\n  |     ^^^^^\nfloating-point number overflowed\n"},
      {"unrecognised key holding a large float", "x = 1e300\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"unrecognised key holding an overflowing integer",
       "[defaults]\nz = [[340282366920938463463374607431768211456]]\n",
       "TOML parse error at line 2, column 7\n  |\n2 | z = [[340282366920938463463374607431768211456]]\n  |       "
       "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\ninteger number overflowed\n"},
      {"channel integers", "[channels]\nwecom = 18446744073709551615\nfeishu = -9223372036854775808\n",
       "{\"channels\":{\"feishu\":-9223372036854775808,\"wecom\":18446744073709551615},\"compaction\":{\"enabled\":"
       "true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_tokens\":null},\"defaults\":{"
       "\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"channel integer beyond 64 bits", "[channels]\nwecom = 18446744073709551616\n",
       "TOML parse error at line 2, column 9\n  |\n2 | wecom = 18446744073709551616\n  |         "
       "^^^^^^^^^^^^^^^^^^^^\nJSON number out of range\n"},
      {"channel integer beyond 128 bits", "[channels]\nwecom = 340282366920938463463374607431768211456\n",
       "TOML parse error at line 2, column 9\n  |\n2 | wecom = 340282366920938463463374607431768211456\n  |         "
       "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\ninteger number overflowed\n"},
      {"channel object with a datetime", "[channels]\nweixin = { b = 3, a = [\"x\"], when = 1979-05-27T07:32:00Z }\n",
       "{\"channels\":{\"weixin\":{\"a\":[\"x\"],\"b\":3,\"when\":{\"$__toml_private_datetime\":\"1979-05-27T07:32:"
       "00Z\"}}},\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,"
       "\"reserve_tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"channel nan and inf", "[channels]\nfiveg = nan\nwhatsapp = -inf\n",
       "{\"channels\":{\"fiveg\":null,\"whatsapp\":null},\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,"
       "\"model\":null,\"provider\":null,\"reserve_tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},"
       "\"providers\":[]}"},
      {"channel overflowing float", "[channels]\nfiveg = [1.5, 1e999]\n",
       "TOML parse error at line 2, column 15\n  |\n2 | fiveg = [1.5, 1e999]\n  |               ^^^^^\nfloating-point "
       "number overflowed\n"},
      {"empty channels table", "[channels]\n",
       "{\"channels\":{},\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,"
       "\"reserve_tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"hook state under a quoted key", "[hooks.state.\"/a/b:c:d\"]\nenabled = false\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"hooks\":{\"state\":{\"/a/"
       "b:c:d\":{\"enabled\":false}}},\"providers\":[]}"},
      {"hook state by position", "hooks = [{ k = [true, \"h\"] }]\n",
       "{\"compaction\":{\"enabled\":true,\"keep_recent_tokens\":null,\"model\":null,\"provider\":null,\"reserve_"
       "tokens\":null},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"hooks\":{\"state\":{\"k\":{\"enabled\":true,"
       "\"trusted_hash\":\"h\"}}},\"providers\":[]}"},
      {"hook state map as an array", "hooks.state = []\n",
       "TOML parse error at line 1, column 15\n  |\n1 | hooks.state = []\n  |               ^^\ninvalid type: "
       "sequence, expected a map\n"},
      {"hook state map as a datetime", "hooks.state = 1979-05-27\n",
       "TOML parse error at line 1, column 15\n  |\n1 | hooks.state = 1979-05-27\n  |               "
       "^^^^^^^^^^\ninvalid type: string \"1979-05-27\", expected struct HookStateConfig\n"},
      {"hook state as a string", "hooks.state.k = \"x\"\n",
       "TOML parse error at line 1, column 17\n  |\n1 | hooks.state.k = \"x\"\n  |                 ^^^\ninvalid type: "
       "string \"x\", expected struct HookStateConfig\n"},
      {"compaction as a string", "compaction = \"x\"\n",
       "TOML parse error at line 1, column 14\n  |\n1 | compaction = \"x\"\n  |              ^^^\ninvalid type: string "
       "\"x\", expected struct CompactionSettings\n"},
      {"compaction settings",
       "[compaction]\nenabled = false\nprovider = \"\"\nreserve_tokens = 16384\nkeep_recent_tokens = 0\n",
       "{\"compaction\":{\"enabled\":false,\"keep_recent_tokens\":0,\"model\":null,\"provider\":\"\",\"reserve_"
       "tokens\":16384},\"defaults\":{\"model\":\"\",\"provider\":\"\"},\"providers\":[]}"},
      {"repeated key", "[[providers]]\nid = \"a\"\ntype = \"openai\"\nid = \"b\"\n",
       "TOML parse error at line 4, column 1\n  |\n4 | id = \"b\"\n  | ^^\nduplicate key\n"},
      {"two-digit line number",
       "\n\n\n\n\n\n\n\n\n\n\n\n\n[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = "
       "\"m\"\ncontext_window = -1\n",
       "TOML parse error at line 19, column 18\n   |\n19 | context_window = -1\n   |                  ^^\ninvalid "
       "value: integer `-1`, expected u32\n"},
      {"multi-byte text before the value",
       "[[providers]]\nid = \"a\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ndisplay_name = "
       "\"模型\"\ncontext_window = \"十\"\n",
       "TOML parse error at line 7, column 18\n  |\n7 | context_window = \"十\"\n  |                  ^^^^^\ninvalid "
       "type: string \"十\", expected u32\n"},
      {"CR LF line ends", "[[providers]]\r\nid = \"a\"\r\ntype = \"x\"\r\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = \"x\"\r\n  |        ^^^\nunknown variant `x`, expected "
       "one of `anthropic`, `openai`, `google`, `openai-compatible`\n"},
      {"error at the end of the text", "[defaults]\nprovider = ",
       "TOML parse error at line 2, column 12\n  |\n2 | provider = \n  |            ^\nexpected a value\n"},
      {"type as a datetime", "[[providers]]\nid = \"a\"\ntype = 1979-05-27\n",
       "TOML parse error at line 3, column 8\n  |\n3 | type = 1979-05-27\n  |        ^^^^^^^^^^\nwanted string or "
       "table\n"},
  };
  for (const Case& c : cases) {
    // A mismatch does not end the loop, so one run shows each failing row, and the name tells
    // which one it was.
    EXPECT_EQ(read_outcome(c.text), c.outcome) << c.name;
  }
}

TEST(TomlConfigRead, TemplateReadsAsTheDefaultConfiguration) {
  auto config = parse_app_config(CONFIG_TEMPLATE);
  // Stops here on an error, since dereferencing an `expected` that holds an error is undefined
  // behaviour; the display shows which template line failed.
  ASSERT_TRUE(config) << config.error().display();
  // Any setting the template leaves active must therefore equal the default in `AppConfig`.
  // Changing a default in the struct or a live value in the template alone breaks this.
  EXPECT_EQ(*config, AppConfig{});
}

TEST(TomlConfigRead, ValuesKeepTheirExactText) {
  auto config = parse_app_config(
      "language = \" zh-CN \"\n"
      "system_prompt = '''\nline one\n  line two\n'''\n"
      "skills_root = 'C:\\skills'\n"
      "[[providers]]\nid = \"\"\ntype = \"openai-compatible\"\nbase_url = \"http://x\"\n"
      "[[providers.models]]\nname = \"m\"\ncapabilities = [\"b\", \"a\", \"b\"]\n"
      "[[providers]]\nid = \"\"\ntype = \"google\"\n");
  ASSERT_TRUE(config) << config.error().display();
  // The blanks inside the quotes belong to the value and are not trimmed.
  EXPECT_EQ(config->language, " zh-CN ");
  // TOML drops a line feed that directly follows the opening `'''`, but keeps the indentation and
  // the line feed before the closing quotes.
  EXPECT_EQ(config->system_prompt, "line one\n  line two\n");
  // Single quotes make a TOML literal string, in which a backslash is an ordinary character. The
  // doubled backslash is only C++ escaping, both here and in the text above.
  EXPECT_EQ(config->skills_root, "C:\\skills");
  // Both entries have the empty string as `id`; the reader neither rejects that nor merges them.
  // The check has to stop the test, because the lines below index into the vector.
  ASSERT_EQ(config->providers.size(), 2u);
  EXPECT_EQ(config->providers[0].type, ProviderType::OpenAICompatible);
  // Order and the repeated "b" both survive, so the list is not treated as a set.
  EXPECT_EQ(config->providers[0].models.at(0).capabilities, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(config->providers[1].type, ProviderType::Google);
}

// ---------------------------------------------------------------------------------------------------
// Writing: golden files. QV_UPDATE_GOLDEN=1 rewrites them from the current output.

std::string golden_path(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/src/config/testdata/" + name; }

// Compares the rendered text with a golden file and then parses it back. The fatal checks return
// from this function only, so a caller carries on after a failure here; they also require the
// return type to stay `void`.
void expect_golden(const std::string& name, const AppConfig& config) {
  auto text = render_app_config(config);
  ASSERT_TRUE(text) << text.error().message;
  // Only the presence of the variable counts, so setting it to 0 or to nothing rewrites the files
  // as well.
  if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary that closes at the end of this statement, which flushes the text
    // before the file is opened again below. In an update run the comparison therefore reads what
    // was just written. Binary mode on both sides keeps line ends from being translated, so bytes
    // are compared as rendered.
    std::ofstream(golden_path(name), std::ios::binary) << *text;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  ASSERT_TRUE(in) << name;
  std::stringstream buf;
  buf << in.rdbuf();
  // Not fatal, so that a changed layout still gets its read-back check and the two kinds of
  // failure can be told apart.
  EXPECT_EQ(*text, buf.str()) << name;
  // Whatever is written reads back to the same configuration.
  auto back = parse_app_config(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, config) << name;
}

// Sets nothing but the name, so what a test does not assign afterwards stays at the struct's
// default.
ModelConfig model(std::string name) {
  ModelConfig m;
  m.name = std::move(name);
  return m;
}

TEST(TomlConfigWrite, DefaultConfiguration) {
  auto text = render_app_config(AppConfig{});
  ASSERT_TRUE(text);
  // Fields without a value leave no line, because TOML has no null, whereas empty strings and the
  // empty provider list are written out. `providers = []` has to precede `[defaults]`: after a
  // header, a key belongs to that table. The literal also still guards the layout when the golden
  // files are being rewritten.
  EXPECT_EQ(*text, "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = true\n");
  expect_golden("default.toml", AppConfig{});
}

TEST(TomlConfigWrite, FullConfiguration) {
  AppConfig c;
  c.language = "zh-CN";
  // Line feed and double quotes in one value, so the writer has to choose a string form that
  // carries both.
  c.system_prompt = "Be brief.\nAnswer in \"plain\" words.";
  c.system_prompt_extra = "Say \"hi\"";
  c.skills_root = "/home/u/skills";
  ProviderConfig a;
  a.id = "anthropic-main";
  a.type = ProviderType::Anthropic;
  a.api_key = "sk-test";
  a.base_url = "https://api.example.com";
  ModelConfig m1 = model("claude-x");
  m1.display_name = "Claude X";
  m1.context_window = 200000;
  m1.max_output_tokens = 64000;
  m1.capabilities = {"text", "vision"};
  ModelConfig m2 = model("small");
  m2.enabled = false;
  m2.capabilities = {"text"};
  a.models = {m1, m2};
  ProviderConfig b;
  b.id = "local";
  // This provider keeps empty strings and no models, next to the fully populated one above.
  b.type = ProviderType::OpenAICompatible;
  c.providers = {a, b};
  c.defaults = {"anthropic-main", "claude-x"};
  c.compaction.enabled = false;
  c.compaction.provider = "local";
  // An empty string is a value, not an absence. It must be written as a line and come back set,
  // unlike a field that was never assigned.
  c.compaction.model = "";
  c.compaction.reserve_tokens = 16384;
  c.compaction.keep_recent_tokens = 20000;
  // `channels` has to hold a value before the arrows below reach into it.
  c.channels = ChannelsConfig{};
  c.channels->fiveg = JsonValue(json(true));
  // Picks one of each layout problem. `accounts` holds only objects, so it could become an array
  // of tables; `mixed` has plain values beside an object, which TOML allows only in an inline
  // array. The `uin` value is the largest unsigned 64-bit integer, beyond the signed range.
  c.channels->weixin = JsonValue(json::parse(R"({
      "token": "t",
      "poll": {"interval_ms": 1500, "backoff": [1.5, 2.0, 0.1]},
      "accounts": [{"id": 1, "uin": 18446744073709551615}, {"id": -2}],
      "tags": [],
      "mixed": [1, "two", {"three": 3}, [4, [5, 6]]]
  })"));
  // Slashes and colons are not allowed in a bare TOML key, so this one needs quotes, while
  // `plain_key` below does not.
  c.hooks.state["/work/proj:PreToolUse:0"] = HookStateConfig{true, "abc123"};
  // Neither field is set, so the entry has nothing to write but its key. It must still appear in
  // the output, or the map read back would be one entry short.
  c.hooks.state["plain_key"] = HookStateConfig{};
  expect_golden("full.toml", c);
}

TEST(TomlConfigWrite, ProvidersWithoutTopLevelLines) {
  AppConfig c;
  ProviderConfig p;
  p.id = "p";
  p.type = ProviderType::OpenAI;
  p.models = {model("gpt")};
  c.providers = {p};
  auto text = render_app_config(c);
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at position 0, so this is a test that the
  // text starts with the header. With no top-level settings to write, not even a blank line may
  // come first.
  EXPECT_EQ(text->rfind("[[providers]]\n", 0), 0u);
  expect_golden("providers.toml", c);
}

TEST(TomlConfigWrite, ChannelTables) {
  AppConfig only_tables;
  only_tables.channels = ChannelsConfig{};
  // The keys sort as `a`, `z`, but `a` is a table and `z` a plain value. Under TOML's rules a `z`
  // line after a header for `a` would belong to `a`, so the order of output matters here and the
  // read-back check would notice.
  only_tables.channels->weixin = JsonValue(json{{"a", {{"b", 1}}}, {"z", "x"}});
  expect_golden("channels_tables.toml", only_tables);

  AppConfig empty;
  // Channels that are present but empty differ from absent channels: the reading cases show
  // `"channels":{}` for the one and no such key for the other. The writer has to leave a trace of
  // the empty table to keep them apart.
  empty.channels = ChannelsConfig{};
  expect_golden("channels_empty.toml", empty);
}

TEST(TomlConfigWrite, StringAndKeyForms) {
  AppConfig c;
  c.channels = ChannelsConfig{};
  // Each entry aims at a different choice of quoting or escaping, for values first and then for
  // keys, including the empty key and one with a line feed. The last key is the one that stands
  // for a date-time when it is alone in an object. Here it has neighbours, so the object must stay
  // an ordinary table and keep them all.
  c.channels->whatsapp = JsonValue(json{
      {"plain", "hello world"},
      {"tab", "a\tb"},
      {"double_quote", "say \"hi\""},
      {"backslash", "C:\\dir"},
      {"both_quotes", "it's \"x\""},
      {"line_feed", "one\ntwo"},
      {"line_feed_and_quotes", "a \"\" b\nc"},
      {"control", "bell\x07"},
      {"control_and_line_feed", "a\r\nb"},
      {"triple_single", "'''"},
      {"triple_double_with_backslash", "\"\"\" \\"},
      {"triple_double_and_line_feed", "x\"\"\"\ny'"},
      {"quote_at_end", "a\nb\""},
      {"empty", ""},
      {"unicode", "é 中 \xF0\x9F\x98\x80"},
      {"key with space", 1},
      {"", 2},
      {"quote\"key", 3},
      {"both'\"", 4},
      {"line\nkey", 5},
      {"$__toml_private_datetime", "1979-05-27T07:32:00Z"},
  });
  expect_golden("strings.toml", c);
}

TEST(TomlConfigWrite, FloatsAndIntegers) {
  struct Case {
    double value;
    // The exact digits expected after `fiveg = `. An empty text skips that check and leaves only
    // the reading back.
    const char* text;
  };
  // Whole numbers keep a `.0`, without which TOML would read an integer, and small or large values
  // are spelled out without an exponent: 1e-7 becomes 0.0000001. The last value is the smallest
  // positive double, whose full decimal form would be too long to list.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000.0"},
      {-0.0, "-0.0"},
      {5e-324, ""},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.channels = ChannelsConfig{};
    config.channels->fiveg = JsonValue(json(c.value));
    auto text = render_app_config(config);
    ASSERT_TRUE(text);
    if (*c.text != '\0') {
      // The line feed in the pattern ends the number, so extra digits after the expected text do
      // not pass as a match.
      EXPECT_NE(text->find(std::string("fiveg = ") + c.text + "\n"), std::string::npos) << *text;
    }
    auto back = parse_app_config(*text);
    ASSERT_TRUE(back) << back.error().display();
    // Exact equality, so the text must carry enough digits to restore the same double. It cannot
    // tell -0.0 from 0.0, nor a float from a whole number read as an integer; those differences
    // are caught by the text check above.
    EXPECT_EQ(back->channels->fiveg->get().get<double>(), c.value);
  }
  // Unsigned values above the signed range are written as plain integers that read back.
  AppConfig big;
  big.channels = ChannelsConfig{};
  // Twice the largest signed 64-bit value plus one; handled as signed it would turn into -1.
  big.channels->wecom = JsonValue(json(std::uint64_t{18446744073709551615u}));
  auto text = render_app_config(big);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("wecom = 18446744073709551615\n"), std::string::npos);
  auto back = parse_app_config(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels->wecom->get(), json(std::uint64_t{18446744073709551615u}));
}

TEST(TomlConfigWrite, NullInAChannelCannotBeWritten) {
  // The null stands alone, as an object member, as an array element, and at the bottom of an
  // object in an array in an object. Rendering must fail for each shape, at any of these depths,
  // and not drop the key or element.
  for (const json& value : {json(nullptr), json{{"a", nullptr}}, json::array({1, nullptr}),
                            json{{"a", {{"b", json::array({json{{"c", nullptr}}})}}}}}) {
    AppConfig c;
    c.channels = ChannelsConfig{};
    c.channels->feishu = JsonValue(value);
    auto text = render_app_config(c);
    // Must stop the test, since `error()` may not be called on a result that holds text.
    ASSERT_FALSE(text) << value.dump();
    EXPECT_EQ(text.error().message, "unsupported unit type");
  }
}

// A channel value stands two levels below the root; whatever shape takes it to the reader's nesting
// bound renders and reads back unchanged, and one level more is refused by the writer as the reader
// would refuse it (so a saved file always loads again).
TEST(TomlConfigWrite, NestingBoundOfChannelValues) {
  // A value whose deepest table or array is `levels` levels below (and including) its own top.
  using Shape = json (*)(std::size_t levels);
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {
      {"tables",
       [](std::size_t levels) {
         json v = json::object();
         // Starting from one empty object, each turn wraps one more around it, so the loop runs
         // `levels - 1` times. The plain `x` gives each wrapping table a value of its own beside
         // the nested one.
         for (std::size_t i = 1; i < levels; ++i) v = json{{"k", std::move(v)}, {"x", 1}};
         return v;
       }},
      {"inline arrays",
       [](std::size_t levels) {
         json v = json::array({1});
         // The string beside the nested array means no level consists purely of tables, so the
         // arrays have to be written inline.
         for (std::size_t i = 1; i < levels; ++i) v = json::array({std::move(v), "s"});
         return v;
       }},
      {"arrays of tables",
       [](std::size_t levels) {
         json v = json::object();
         for (std::size_t i = 1; i < levels; ++i) {
           // Arrays and tables alternate and each counts as a level. For three levels the value
           // grows from {} to [{}] to {"k":[{}]}.
           v = i % 2 == 1 ? json::array({std::move(v)}) : json{{"k", std::move(v)}};
         }
         return v;
       }},
      {"inline tables in inline arrays",
       [](std::size_t levels) {
         json v = json::array();
         for (std::size_t i = 1; i < levels; ++i) {
           // The number in front of the table rules out an array of tables, which keeps tables
           // inline as well. Three levels give [1,{"k":[]}].
           v = i % 2 == 1 ? json{{"k", std::move(v)}} : json::array({1, std::move(v)});
         }
         return v;
       }},
      {"date-time",
       [](std::size_t levels) {
         // This one-key object is the JSON form the reader gives a date-time. It counts as a level
         // like any other object, although TOML writes it as a plain value.
         json v = json{{"$__toml_private_datetime", "1979-05-27T07:32:00Z"}};
         for (std::size_t i = 1; i < levels; ++i) v = json{{"k", std::move(v)}};
         return v;
       }},
  };
  // The `channels` table is level 1 and the value starts at level 2, so a value of n levels
  // reaches level n + 1. With `kMaxNesting - 1` levels it ends exactly on the bound.
  const std::size_t deepest = toml::kMaxNesting - 1;  // the channel value itself stands at level 2
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.channels = ChannelsConfig{};
    config.channels->weixin = JsonValue(c.shape(deepest));
    auto text = render_app_config(config);
    ASSERT_TRUE(text) << text.error().message;
    auto back = parse_app_config(*text);
    ASSERT_TRUE(back) << *text << back.error().display();
    EXPECT_EQ(*back, config);
    // One level more, so the innermost part would stand at `kMaxNesting + 1`.
    config.channels->weixin = JsonValue(c.shape(deepest + 1));
    auto refused = render_app_config(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "nesting too deep");
  }
}

// ---------------------------------------------------------------------------------------------------
// Round trip of random configurations through the writer and the reader.

class Random {
 public:
  // The seed fixes the engine's sequence, so a failing index can be reproduced with the same
  // standard library. The library's distributions may map that sequence differently elsewhere.
  explicit Random(std::uint64_t seed) : rng_(seed) {}

  // Both bounds of the distribution are inclusive, hence `n - 1`. `n` must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // Joins up to seven pieces, possibly none, so empty strings turn up as values and as keys. Each
  // piece is complete UTF-8, which keeps every joined string valid. Quotes occur singly and in
  // threes, so runs of other lengths arise when pieces meet.
  std::string text() {
    static const char* const kPieces[] = {"a",    "Z",    "0",    " ",   "\t",     "\n", "\r",
                                          "\"",   "'",    "\\",   "'''", "\"\"\"", "#",  "=",
                                          ".",    "[",    "]",    "{",   "é",      "中", "\xF0\x9F\x98\x80",
                                          "\x01", "\x7F", "\x1B", "-",   "_",      ":",  "$"};
    std::string out;
    const int n = below(8);
    for (int i = 0; i < n; ++i) out += kPieces[below(static_cast<int>(std::size(kPieces)))];
    return out;
  }

  // A value that is present may still be empty, which keeps "set to nothing" and "not set" both in
  // play.
  std::optional<std::string> opt_text() { return coin() ? std::optional(text()) : std::nullopt; }
  std::optional<std::uint32_t> opt_u32() {
    if (coin()) return std::nullopt;
    // Favours the ends of the range over chance: 0, 1 and the largest 32-bit value are as likely
    // as a random one.
    const std::uint32_t picks[] = {0, 1, 4294967295u, static_cast<std::uint32_t>(rng_())};
    return picks[below(4)];
  }

  json json_value(int depth) {
    // Cases 6 and 7 are the containers. Beyond depth 2 only the first six remain, which ends the
    // recursion. An array of objects uses two levels of nesting for one step of depth, so depths
    // 0, 1 and 2 allow at most six nested containers. No case yields null, because the writer
    // refuses it.
    switch (below(depth > 2 ? 6 : 8)) {
      case 0:
        return text();
      case 1:
        return coin();
      case 2:
        return static_cast<std::int64_t>(rng_());
      case 3:
        return static_cast<std::uint64_t>(rng_());
      case 4: {
        double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
        // Half the numbers are scaled by a power of two from -100 to 99, to reach very small and
        // very large values. They stay finite, at about 6.3e35 at most.
        return coin() ? d : std::ldexp(d, below(200) - 100);
      }
      case 5:
        // A whole number held as a double, the case that needs `.0` in the text.
        return static_cast<double>(below(100));
      case 6: {
        json arr = json::array();
        const int n = below(4);
        // Drawn once for the whole array, so that arrays made only of objects are common, next to
        // mixed ones.
        const bool objects = coin();
        for (int i = 0; i < n; ++i) arr.push_back(objects ? json_object(depth + 1) : json_value(depth + 1));
        return arr;
      }
      default:
        return json_object(depth + 1);
    }
  }

  json json_object(int depth) {
    json obj = json::object();
    const int n = below(4);
    // A key drawn twice replaces its earlier value, so the object may end up with fewer than `n`
    // members.
    for (int i = 0; i < n; ++i) obj[text()] = json_value(depth);
    return obj;
  }

  // Each field takes its draws in the order below. Adding, removing or moving one changes all
  // later values, so an index from an earlier failure no longer leads to the same configuration.
  AppConfig config() {
    AppConfig c;
    c.language = opt_text();
    c.system_prompt = opt_text();
    c.system_prompt_extra = opt_text();
    c.skills_root = opt_text();
    const int providers = below(4);
    for (int i = 0; i < providers; ++i) {
      ProviderConfig p;
      p.id = text();
      // Assumes that the enumerators are numbered from 0 without gaps, one for each of the four
      // type names in the error texts above. A further type would not be generated until the bound
      // is raised.
      p.type = static_cast<ProviderType>(below(4));
      p.api_key = text();
      p.base_url = text();
      const int models = below(4);
      for (int j = 0; j < models; ++j) {
        ModelConfig m;
        m.name = text();
        m.display_name = opt_text();
        m.enabled = coin();
        m.context_window = opt_u32();
        m.max_output_tokens = opt_u32();
        const int caps = below(4);
        for (int k = 0; k < caps; ++k) m.capabilities.push_back(text());
        p.models.push_back(std::move(m));
      }
      c.providers.push_back(std::move(p));
    }
    c.defaults = {text(), text()};
    c.compaction.enabled = coin();
    c.compaction.provider = opt_text();
    c.compaction.model = opt_text();
    c.compaction.reserve_tokens = opt_u32();
    c.compaction.keep_recent_tokens = opt_u32();
    if (coin()) {
      c.channels = ChannelsConfig{};
      // The names must be ones that `channel` knows, since its result is dereferenced without a
      // check. With the coin above this gives absent channels, an empty table and tables with some
      // of the five.
      for (const char* name : {"fiveg", "whatsapp", "feishu", "wecom", "weixin"}) {
        if (coin()) *c.channels->channel(name) = JsonValue(json_value(0));
      }
    }
    const int hooks = below(3);
    for (int i = 0; i < hooks; ++i) {
      HookStateConfig h;
      // Two separate draws give three states: unset, true and false.
      if (coin()) h.enabled = coin();
      h.trusted_hash = opt_text();
      c.hooks.state[text()] = h;
    }
    return c;
  }

 private:
  // Yields full 64-bit values, so the casts in `json_value` cover negative numbers and unsigned
  // ones above the signed range.
  std::mt19937_64 rng_;
};

TEST(TomlConfigRoundTrip, RandomConfigurations) {
  Random random(20261214);
  // All rounds draw from the one generator, so round `i` depends on those before it and cannot be
  // run alone. The fatal checks stop at the first failure and print its index, in most cases with
  // the text.
  for (int i = 0; i < 2000; ++i) {
    const AppConfig config = random.config();
    auto text = render_app_config(config);
    ASSERT_TRUE(text) << i;
    auto back = parse_app_config(*text);
    ASSERT_TRUE(back) << i << "\n" << *text << back.error().display();
    ASSERT_EQ(*back, config) << i << "\n" << *text;
    // Rendering is a fixed point.
    auto again = render_app_config(*back);
    ASSERT_TRUE(again);
    // Compares text and not values, so it can reveal a change that equality of doubles hides, such
    // as a lost sign on -0.0. It also means that saving a loaded file again leaves it as it was.
    ASSERT_EQ(*again, *text) << i;
  }
}

}  // namespace
}  // namespace quorvane::config
