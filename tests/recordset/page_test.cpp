// A page as the product line writes them, on every provider: a list shown a page at a time
// with a link back, a delete button, and a details view with the fields' types, once through
// the typed classes and once through the script protocol, writing the same page.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capi/session.h"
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

constexpr const char* kSqliteSchema = R"(
CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), CODIGO SMALLINT, PRECO REAL,
                   CRIADOEM DATETIME);
)";
constexpr const char* kPostgresqlSchema = R"(
CREATE TABLE item (oid integer PRIMARY KEY, nome varchar(60), codigo smallint,
                   preco double precision, criadoem timestamp(0));
)";

constexpr const char* kList = "select oid, nome from item order by oid";
constexpr const char* kOne = "select * from item where oid = ?";
constexpr const char* kDetails =
    "select oid, codigo, preco, criadoem, nome from item where oid = ?";
constexpr int kPageSize = 4;

// What the page writes, the same whichever way it reaches the objects.
const std::vector<std::string> kExpected = {
    "página 2 de 3: 5 item 5|6 item 6|7 item 7|8 item 8|",
    "anterior: 8",
    "voltar: página 1 começa em 1",
    "excluído: 6",
    "página 2 de 3: 5 item 5|7 item 7|8 item 8|9 item 9|",
    "detalhes: oid 3 4|codigo 2 2|preco 5 8|criadoem 135 16|nome=item 7",
    "recusado: -2147217864 -2147217864",
    "linhas: 10",
};

class Page : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    cs = GetParam().connection_string(dir.path());
    auto conn = open_connection(cs);
    for (const auto& s : split_script(conn->provider().engine() == "postgresql" ? kPostgresqlSchema
                                                                                : kSqliteSchema))
      conn->execute_native(s);
    for (int i = 1; i <= 11; ++i) {
      conn->Execute("INSERT INTO item (OID, NOME, CODIGO, PRECO, CRIADOEM) VALUES (?, ?, ?, ?, ?)",
                    std::vector<Variant>{Variant(i), Variant("item " + std::to_string(i)),
                                         Variant(std::int16_t(i)), Variant(i + 0.5),
                                         Variant(Date{2024, 5, i, 8, 0, 0})});
    }
  }

  test::TempDir dir;
  std::string cs;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST_P(Page, WorksThroughTheTypedClasses) {
  auto c = make<CConn>();
  c->IsWeb = false;
  c->ODBC_STR = cs;
  ASSERT_TRUE(c->OpenConn()) << c->LastError;
  std::vector<std::string> page;
  auto list = [&](int number) {
    std::string q = kList;
    auto rs = c->RunSQL(q, adOpenStatic, adLockReadOnly);
    rs->PageSize = kPageSize;  // RunSQL passes its page size on to client-side sets only
    rs->SetAbsolutePage(number);
    std::string line = "página " + std::to_string(rs->AbsolutePage()) + " de " +
                       std::to_string(rs->PageCount()) + ": ";
    for (int k = 0; k < rs->PageSize && !rs->IsEOF(); ++k, rs->MoveNext())
      line += rs->Value("oid").to_string() + " " + rs->Value("nome").to_string() + "|";
    page.push_back(line);
    return rs;
  };
  auto rs = list(2);
  rs->MovePrevious();
  page.push_back("anterior: " + rs->Value("oid").to_string());
  rs->SetAbsolutePage(rs->AbsolutePage() - 1);
  page.push_back("voltar: página 1 começa em " + rs->Value("oid").to_string());

  std::string one = kOne;
  auto doomed = c->RunSQL(one, adOpenKeyset, adLockOptimistic, adUseServer, 0, 1, 10,
                          std::vector<Variant>{Variant(6)});
  ASSERT_TRUE(doomed) << c->LastError;
  doomed->Delete();
  page.push_back("excluído: 6");
  list(2);

  std::string details = kDetails;
  auto d = c->RunSQL(details, adOpenStatic, adLockReadOnly, adUseServer, 0, 1, 10,
                     std::vector<Variant>{Variant(7)});
  std::string line = "detalhes: ";
  for (int i = 0; i < d->FieldCount() - 1; ++i) {
    auto f = d->Fields(i);
    line += lower(f->Name()) + " " + std::to_string(f->Type()) + " " +
            std::to_string(f->DefinedSize()) + "|";
  }
  page.push_back(line + "nome=" + d->Value("nome").to_string());

  auto stale = c->RunSQL(one, adOpenKeyset, adLockOptimistic, adUseServer, 0, 1, 10,
                         std::vector<Variant>{Variant(9)});
  c->conex->Execute("update item set nome = 'outro' where oid = 9");
  int refused = failure_number([&] { stale->Delete(); });
  page.push_back("recusado: " + std::to_string(refused) + " " +
                 std::to_string(c->conex->Errors()->Item(0)->Number));
  std::string count = "select count(*) from item";
  page.push_back("linhas: " + c->RunSQL(count)->Value(0).to_string());
  EXPECT_EQ(page, kExpected);
}

TEST_P(Page, WorksThroughTheScriptProtocol) {
  Script s(cs);
  const int c = s({{"create", "Tessela.CConn"}})["object"];
  ASSERT_EQ(s.call(c, "OpenConn"), true);
  std::vector<std::string> page;
  auto list = [&](int number) {
    int rs = s.run_sql(c, kList, adOpenStatic, adLockReadOnly);
    s.set(rs, "PageSize", kPageSize);
    s.set(rs, "AbsolutePage", number);
    std::string line = "página " + s.get(rs, "AbsolutePage").dump() + " de " +
                       s.get(rs, "PageCount").dump() + ": ";
    for (int k = 0; k < s.get(rs, "PageSize").get<int>() && !s.get(rs, "EOF").get<bool>(); ++k) {
      line += s.call(rs, "Collect", {"oid"}).dump() + " " +
              s.call(rs, "Collect", {"nome"}).get<std::string>() + "|";
      s.call(rs, "MoveNext");
    }
    page.push_back(line);
    return rs;
  };
  int rs = list(2);
  s.call(rs, "MovePrevious");
  page.push_back("anterior: " + s.call(rs, "Collect", {"oid"}).dump());
  s.set(rs, "AbsolutePage", s.get(rs, "AbsolutePage").get<int>() - 1);
  page.push_back("voltar: página 1 começa em " + s.call(rs, "Collect", {"oid"}).dump());

  int doomed = s.run_sql(c, kOne, adOpenKeyset, adLockOptimistic, 6);
  s.call(doomed, "Delete");
  page.push_back("excluído: 6");
  list(2);

  int d = s.run_sql(c, kDetails, adOpenStatic, adLockReadOnly, 7);
  std::string line = "detalhes: ";
  for (int i = 0; i < s.get(d, "FieldCount").get<int>() - 1; ++i) {
    int f = s.get(d, "Fields", {i});
    line += lower(s.get(f, "Name").get<std::string>()) + " " + s.get(f, "Type").dump() + " " +
            s.get(f, "DefinedSize").dump() + "|";
  }
  page.push_back(line + "nome=" + s.call(d, "Collect", {"nome"}).get<std::string>());

  int stale = s.run_sql(c, kOne, adOpenKeyset, adLockOptimistic, 9);
  int conex = s.get(c, "conex");
  s.call(conex, "Execute", {"update item set nome = 'outro' where oid = 9"});
  json refused = s({{"object", stale}, {"call", "Delete"}});
  int errors = s.get(conex, "Errors");
  int first = s.get(errors, "Item", {0});
  page.push_back("recusado: " + refused["error"]["number"].dump() + " " +
                 s.get(first, "Number").dump());
  int count = s.run_sql(c, "select count(*) from item", adOpenStatic, adLockReadOnly);
  page.push_back("linhas: " + s.call(count, "Collect", {0}).dump());
  EXPECT_EQ(page, kExpected);
}

INSTANTIATE_TEST_SUITE_P(Providers, Page, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::rs::testing
