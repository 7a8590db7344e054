// A grid page as the product line writes them, on every provider: read a list once, filter and
// sort it without the database, edit it offline, and save it in one batch, with the one row
// someone else changed meanwhile reported; once through the typed classes and once through the
// script protocol, writing the same page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "recordset/fixture.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"
#include "recordset/script_session.h"
#include "support/provider_context.h"

namespace tessela::rs::testing {
namespace {

using nlohmann::json;
using tessela::testing::provider_name;
using tessela::testing::provider_ready;
using tessela::testing::ProviderContext;
using tessela::testing::providers;

constexpr const char* kSqliteSchema =
    "CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), PRECO REAL)";
constexpr const char* kPostgresqlSchema =
    "CREATE TABLE item (oid integer PRIMARY KEY, nome varchar(60), preco double precision)";

constexpr const char* kList = "select oid, nome, preco from item order by oid";
constexpr const char* kFilter = "preco >= 30 AND preco < 80";
constexpr const char* kSort = "preco desc";
constexpr const char* kMeanwhile = "update item set nome = 'outro' where oid = 4";

// What the page writes, the same whichever way it reaches the objects.
const std::vector<std::string> kExpected = {
    "filtro: 5 linhas",      "ordem: 7|6|5|4|3|",
    "desconectado",          "pendentes: 4",
    "lote: -2147217864",     "conflito: 4 2050 item quatro/item 4/outro",
    "salvas: 7 4, 5 0, 9 0", "banco: 8 linhas, 5 custa 55, 7 sumiu, 9 item 9",
};

class Grid : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    cs = GetParam().connection_string(dir.path());
    auto conn = open_connection(cs);
    conn->execute_native(conn->provider().engine() == "postgresql" ? kPostgresqlSchema
                                                                   : kSqliteSchema);
    for (int i = 1; i <= 8; ++i)
      conn->Execute("INSERT INTO item (OID, NOME, PRECO) VALUES (?, ?, ?)",
                    std::vector<Variant>{Variant(i), Variant("item " + std::to_string(i)),
                                         Variant(i * 10.0)});
  }

  test::TempDir dir;
  std::string cs;
};

TEST_P(Grid, WorksThroughTheTypedClasses) {
  auto c = make<CConn>();
  c->IsWeb = false;
  c->ODBC_STR = cs;
  ASSERT_TRUE(c->OpenConn()) << c->LastError;
  std::vector<std::string> page;
  std::string q = kList;
  auto rs = c->RunSQL(q, adOpenStatic, adLockBatchOptimistic, adUseClient);
  ASSERT_TRUE(rs) << c->LastError;
  rs->SetFilter(Variant(kFilter));
  page.push_back("filtro: " + std::to_string(rs->RecordCount()) + " linhas");
  rs->SetSort(kSort);
  std::string order = "ordem: ";
  for (; !rs->IsEOF(); rs->MoveNext()) order += rs->Value("oid").to_string() + "|";
  page.push_back(order);

  rs->SetActiveConnection({});
  if (!rs->ActiveConnection()) page.push_back("desconectado");
  rs->Find("oid = 5", 0, adSearchForward, Variant(adBookmarkFirst));
  rs->Fields("preco")->SetValue(Variant(55));
  rs->Find("oid = 4", 0, adSearchForward, Variant(adBookmarkFirst));
  rs->Fields("nome")->SetValue(Variant("item quatro"));
  rs->MoveFirst();  // oid 7
  rs->Delete();
  rs->AddNew(Variant(Variant::Array{Variant("oid"), Variant("nome"), Variant("preco")}),
             Variant(Variant::Array{Variant(9), Variant("item 9"), Variant(90)}));
  rs->SetFilter(Variant(adFilterPendingRecords));
  page.push_back("pendentes: " + std::to_string(rs->RecordCount()));

  c->conex->Execute(kMeanwhile);
  rs->SetActiveConnection(c->conex);
  page.push_back("lote: " + std::to_string(failure_number([&] { rs->UpdateBatch(); })));
  rs->SetFilter(Variant(adFilterConflictingRecords));
  auto nome = rs->Fields("nome");
  page.push_back("conflito: " + rs->Value("oid").to_string() + " " + std::to_string(rs->Status()) +
                 " " + nome->Value().to_string() + "/" + nome->OriginalValue().to_string() + "/" +
                 nome->UnderlyingValue().to_string());
  rs->SetFilter(Variant(adFilterAffectedRecords));
  std::string saved = "salvas: ";
  for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
    if (rs->Status() & adRecConcurrencyViolation) continue;
    saved += std::string(saved.size() > 8 ? ", " : "") +
             std::to_string(static_cast<int>(rs->Bookmark().to_double())) + " " +
             std::to_string(rs->Status());
  }
  page.push_back(saved);
  rs->CancelBatch();
  rs->Close();

  std::string count = "select count(*) from item";
  std::string five = "select preco from item where oid = 5";
  std::string seven = "select count(*) from item where oid = 7";
  std::string nine = "select nome from item where oid = 9";
  page.push_back("banco: " + c->RunSQL(count)->Value(0).to_string() + " linhas, 5 custa " +
                 std::to_string(c->RunSQL(five)->Value(0).to_long()) + ", 7 " +
                 (c->RunSQL(seven)->Value(0).to_long() ? "ficou" : "sumiu") + ", 9 " +
                 c->RunSQL(nine)->Value(0).to_string());
  EXPECT_EQ(page, kExpected);
}

TEST_P(Grid, WorksThroughTheScriptProtocol) {
  Script s(cs);
  const int c = s({{"create", "Tessela.CConn"}})["object"];
  ASSERT_EQ(s.call(c, "OpenConn"), true);
  std::vector<std::string> page;
  int rs = s.run_sql(c, kList, adOpenStatic, adLockBatchOptimistic, nullptr, adUseClient);
  s.set(rs, "Filter", kFilter);
  page.push_back("filtro: " + s.get(rs, "RecordCount").dump() + " linhas");
  s.set(rs, "Sort", kSort);
  std::string order = "ordem: ";
  for (; !s.get(rs, "EOF").get<bool>(); s.call(rs, "MoveNext"))
    order += s.call(rs, "Collect", {"oid"}).dump() + "|";
  page.push_back(order);

  s.set(rs, "ActiveConnection", nullptr);
  if (s.get(rs, "ActiveConnection").is_null()) page.push_back("desconectado");
  s.call(rs, "Find", {"oid = 5", 0, adSearchForward, adBookmarkFirst});
  s.set(s.get(rs, "Fields", {"preco"}), "Value", 55);
  s.call(rs, "Find", {"oid = 4", 0, adSearchForward, adBookmarkFirst});
  s.set(s.get(rs, "Fields", {"nome"}), "Value", "item quatro");
  s.call(rs, "MoveFirst");
  s.call(rs, "Delete");
  s.call(rs, "AddNew", {json::array({"oid", "nome", "preco"}), json::array({9, "item 9", 90})});
  s.set(rs, "Filter", adFilterPendingRecords);
  page.push_back("pendentes: " + s.get(rs, "RecordCount").dump());

  int conex = s.get(c, "conex");
  s.call(conex, "Execute", {kMeanwhile});
  s.set(rs, "ActiveConnection", {{"$object", conex}});
  json refused = s({{"object", rs}, {"call", "UpdateBatch"}});
  page.push_back("lote: " + refused["error"]["number"].dump());
  s.set(rs, "Filter", adFilterConflictingRecords);
  int nome = s.get(rs, "Fields", {"nome"});
  page.push_back("conflito: " + s.call(rs, "Collect", {"oid"}).dump() + " " +
                 s.get(rs, "Status").dump() + " " + s.get(nome, "Value").get<std::string>() + "/" +
                 s.get(nome, "OriginalValue").get<std::string>() + "/" +
                 s.get(nome, "UnderlyingValue").get<std::string>());
  s.set(rs, "Filter", adFilterAffectedRecords);
  std::string saved = "salvas: ";
  for (s.call(rs, "MoveFirst"); !s.get(rs, "EOF").get<bool>(); s.call(rs, "MoveNext")) {
    int status = s.get(rs, "Status").get<int>();
    if (status & adRecConcurrencyViolation) continue;
    saved += std::string(saved.size() > 8 ? ", " : "") +
             std::to_string(static_cast<int>(s.get(rs, "Bookmark").get<double>())) + " " +
             std::to_string(status);
  }
  page.push_back(saved);
  s.call(rs, "CancelBatch");
  s.call(rs, "Close");

  auto scalar = [&](const std::string& q) {
    int one = s.run_sql(c, q, adOpenStatic, adLockReadOnly);
    return s.call(one, "Collect", {0});
  };
  page.push_back(
      "banco: " + scalar("select count(*) from item").dump() + " linhas, 5 custa " +
      std::to_string(
          static_cast<int>(scalar("select preco from item where oid = 5").get<double>())) +
      ", 7 " + (scalar("select count(*) from item where oid = 7").get<int>() ? "ficou" : "sumiu") +
      ", 9 " + scalar("select nome from item where oid = 9").get<std::string>());
  EXPECT_EQ(page, kExpected);
}

TEST_P(Grid, TheLateBoundMembersRefuseAsTheTypedOnesDo) {
  Script s(cs);
  const int c = s({{"create", "Tessela.CConn"}})["object"];
  ASSERT_EQ(s.call(c, "OpenConn"), true);
  int conex = s.get(c, "conex");
  // A closed set given a connection opens a text on it.
  const int rs = s.run_sql(c, kList, adOpenStatic, adLockReadOnly);
  s.call(rs, "Close");
  s.set(rs, "ActiveConnection", {{"$object", conex}});
  s.set(rs, "CursorLocation", adUseClient);
  s.call(rs, "Open", {kList});
  EXPECT_EQ(s.get(rs, "RecordCount"), 8);
  struct Case {
    json request;
    int failure;
    const char* named;  // what the failure's text names
  };
  const Case cases[] = {
      {{{"set", "MarshalOptions"}, {"value", 2}}, 3001, "MarshalOptions"},
      {{{"call", "Find"}, {"args", {"oid = 1 or oid = 2"}}}, 3001, "oid = 1 or oid = 2"},
      {{{"call", "Find"}, {"args", {"falta = 1"}}}, 3265, "falta"},
      {{{"set", "Filter"}, {"value", "preco >> 1"}}, 3001, "preco >> 1"},
      {{{"set", "Sort"}, {"value", "falta"}}, 3265, "falta"},
      {{{"call", "UpdateBatch"}, {"args", {7}}}, 3001, "AffectRecords"},
  };
  for (const auto& k : cases) {
    json request = k.request;
    request["object"] = rs;
    json reply = s(request);
    EXPECT_EQ(reply["error"]["number"], k.failure) << request;
    EXPECT_NE(reply["error"]["description"].get<std::string>().find(k.named), std::string::npos)
        << reply;
  }
  s.set(rs, "MarshalOptions", adMarshalModifiedOnly);
  EXPECT_EQ(s.get(rs, "MarshalOptions"), adMarshalModifiedOnly);
  EXPECT_EQ(s.get(rs, "RecordCount"), 8) << "a set never marshalled keeps every row";
}

INSTANTIATE_TEST_SUITE_P(Providers, Grid, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::rs::testing
