// The record members driven by name through `tessela script`, on a database made by
// `tessela schema`: parameter order, defaults and by-reference arguments of each table entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_tool.h"

namespace tessela {
namespace {

using nlohmann::json;

// Sends one script of dependent requests to a new SQLite database and compares each reply with the
// expected result at the same index. The first three steps create the objects that the later ones
// address by number, and later steps read rows that earlier ones wrote, so their order matters. A
// few replies are checked again by fixed index after the loop; inserting or removing a step means
// adjusting those numbers.
json call(const char* member, json args) {
  return {{"object", 1}, {"call", member}, {"args", std::move(args)}};
}

TEST(RecordsScript, EveryMemberAnswersByName) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessela-records-script-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string db = "Provider=SQLite;Data Source=" + (dir / "s.db").string();
  auto schema = testing::run_tool({"schema", "--db", db});
  ASSERT_EQ(schema.exit_code, 0) << schema.err;

  // Stands for an argument left out, unlike nullptr, which passes a Null. The second alterar_item
  // uses both: four absent arguments, then a Null that makes it answer -1.
  const json absent = {{"$absent", true}};
  const json when = {{"$date", "2004-03-05T13:45:00"}};
  struct Step {
    json request;
    json result;  // null: not checked
  };
  // Item 8 gets "41" for PARAM_S and item 1 gets "43", so the lookup without an item gives "43"
  // and the one naming item 8 gives "41". Numbering then continues from 43: the next number is 44,
  // which a limit of 12 turns into 44 - 36 = 8. The call without a limit gives 45, so the stored
  // series goes on unwrapped.
  const std::vector<Step> steps = {
      {{{"create", "Tessela.CBase"}}, nullptr},
      {{{"object", 1}, {"get", "oConn"}}, nullptr},
      {{{"object", 2}, {"call", "OpenConn"}}, nullptr},
      {call("cadastrar_item", {5, "Fulano", 100, 8}), 8},
      {call("alterar_item", {8, 6, "Novo"}), 8},
      {call("alterar_item", {8, 6, absent, absent, absent, absent, nullptr}), -1},
      {call("fObterNomeItem", {8}), "Novo"},
      {call("excluir_item", {"Novo", "", 6, when, 3000, 100, 8}), true},
      {call("excluir_item", {"Novo", "", 6, when, 3000, 100, 8, false}), true},
      {call("tipo_aditivo", {1014}), "NVALOR"},
      {call("cadastrar_categoria", {1000, "PARAM_S", 7000}), 7000},
      {call("cadastrar_categoria", {1000}), nullptr},
      {{{"object", 2}, {"call", "RunSQL"},
        {"args", {"INSERT INTO dadoadicional (OID, RTIPO) VALUES (7001, 7000)"}}},
       nullptr},
      {call("cadastrar_aditivo", {8, 7001, "41"}), true},
      {call("alterar_aditivo", {1, 7001, "43"}), true},
      {call("alterar_aditivo", {2, 7001, "43", false}), false},
      {call("fObterValorParametro", {"param_s"}), "43"},
      {call("fObterValorParametro", {"param_s", 8, "S"}), "41"},
      {call("fObterRotuloCpo", {700}), nullptr},
      {call("cadastrar_agrupamento", {1, 2, 3}), true},
      {call("cadastrar_classificacao", {8, 7000}), true},
      {call("fObterNovoNumOrd", {"NF", "PARAM_S", 12}), 8},  // 44 wrapped into 1..12
      {call("fObterNovoNumOrd", {"NF"}), 45},
      {call("Gerar_Oid", json::array()), nullptr},
  };
  std::vector<json> requests;
  for (const auto& s : steps) requests.push_back(s.request);
  auto replies = testing::run_script(requests, db);
  ASSERT_EQ(replies.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].request.dump());
    // A refusal is an ordinary result such as -1 or false, so the steps that expect one must pass
    // this check too.
    EXPECT_FALSE(replies[i].contains("error")) << replies[i].dump();
    if (!steps[i].result.is_null()) {
      EXPECT_EQ(replies[i]["result"], steps[i].result);
    }
  }
  EXPECT_EQ(replies[6]["args"], json({8}));  // by reference, unchanged
  // The label lookup answers with an object reference, which is why the table leaves its result
  // unchecked.
  EXPECT_EQ(replies[18]["result"].contains("$object"), true);
  EXPECT_EQ(replies[21]["args"], json({"NF", "PARAM_S", 12}));
  EXPECT_EQ(replies[5]["events"].size(), 1u);  // the present Null, reported
  // Gerar_Oid has to stay the last step for back() to find it. Its oid must lie above 7000, the
  // one given explicitly to the category.
  EXPECT_GT(replies.back()["result"].get<int>(), 7000);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessela
