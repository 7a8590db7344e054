import datetime
import threading

import pytest

import tessela

MEMORY = "Provider=SQLite;Data Source=:memory:"


def open_conn(cs=MEMORY):
    c = tessela.create("Tessela.CConn")
    c.IsWeb = False
    c.ODBC_STR = cs
    assert c.OpenConn() is True
    return c


def test_properties_and_methods_by_attribute_ignore_case():
    c = tessela.create("Tessela.CConn")
    assert c.IsWeb is True  # a new object reports into a page until told otherwise
    c.isweb = False
    assert c.ISWEB is False
    c.odbc_str = MEMORY
    assert c.openconn() is True
    rs = c.runsql("select 1 as n, 'á' as t")
    assert list(rs) == [{"n": 1, "t": "á"}]
    assert "RunSQL" in dir(c)
    with pytest.raises(AttributeError):
        c.NoSuchMember


def test_bound_values_positional_keyword_and_absent():
    c = open_conn()
    rows = list(c.RunSQL("select ? + 1 as n", Params=[41]))
    assert rows == [{"n": 42}]
    rows = list(c.RunSQL("select ? as a, ? as b", *[tessela.ABSENT] * 6, ["x", None]))
    assert rows == [{"a": "x", "b": None}]
    with pytest.raises(TypeError):
        c.RunSQL("select 1", Nothing=1)


def test_record_set_walks_by_eof_and_fields():
    c = open_conn()
    rs = c.RunSQL("select 1 as n union all select 2 union all select 3 order by 1")
    seen = []
    while not rs.EOF:
        seen.append(rs.Fields("n").Value)
        rs.MoveNext()
    assert seen == [1, 2, 3]
    assert list(c.RunSQL("select 1 as n where 0")) == []


def test_by_reference_arguments_come_back_in_a_ref():
    c = tessela.create("Tessela.CConn")
    q = tessela.Ref("select nvl(a, 1) from dual where x = '1'")
    assert c.traduzsql(q, "Oracle") is True
    assert isinstance(q.value, str)
    plain = "select 1"
    c.traduzsql(plain, "Oracle")  # a plain value is passed and not given back
    assert plain == "select 1"


def test_failures_raise_with_number_and_description():
    c = tessela.create("Tessela.CConn")
    with pytest.raises(tessela.Error) as e:
        c.Database = "abc"
    assert e.value.number == 13
    assert e.value.description
    c.ODBC_STR = MEMORY
    c.OpenConn()
    # IsWeb still true: the report wants a page, and outside one the failure reaches the caller
    with pytest.raises(tessela.Error) as e:
        c.RunSQL("selec x")
    assert e.value.number == 91
    assert e.value.arguments[0] == "selec x"
    assert any("selec x" in text for kind, text in c._session.events)
    with pytest.raises(tessela.Error) as e:
        tessela.create("Tessela.Nothing")
    assert e.value.number == 429
    # IsWeb false: the failure is recorded, and the call returns its failure result
    c.IsWeb = False
    assert c.RunSQL("selec y") is None
    assert c.LastError == "-2147217900 - O comando SELEC não é suportado no SQLite"


def test_dates_are_datetimes_both_ways():
    d = tessela.create("Tessela.DATA")
    assert d.PrepDataSemDia(2, 2024, True) == datetime.datetime(2024, 2, 29)
    assert d.PrepData(datetime.datetime(2024, 2, 29, 13, 45, 7)) == "29/02/2024 13:45:07"
    assert d.PrepData(datetime.date(2024, 3, 1), False) == "01/03/2024"


def test_cbase_records_an_item_and_reads_its_name(schema_db):
    with tessela.Session(db=schema_db) as s:
        b = s.create("Tessela.CBase")
        assert b.IsWeb is False  # a session with a database makes desktop objects
        assert b.oConn.OpenConn() is True
        oid = b.cadastrar_item(1, "Parafuso", 10)
        assert isinstance(oid, int) and oid > 0
        assert b.fObterNomeItem(oid) == "Parafuso"
        assert b.fObterNomeItem(-5) == "(Indeterminado)"


def test_each_thread_has_its_own_session_and_objects_stay_on_theirs():
    c = tessela.create("Tessela.CConn")
    outcome = {}

    def other():
        try:
            c.IsWeb = False
        except tessela.Error as e:
            outcome["number"] = e.number
        outcome["own"] = tessela.create("Tessela.CConn").IsWeb

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert outcome == {"number": 5, "own": True}
    assert c.IsWeb is True


def test_page_request_gives_the_response_body():
    with tessela.Session() as s:
        ctx = s.page(query={"a": "1"})
        ctx.Response.Write("olá")
        assert s.endpage() == "olá"


def test_record_set_pages_moves_back_reads_in_bulk_and_deletes():
    c = open_conn()
    conex = c.conex
    conex.Execute("create table t (k integer primary key, v varchar(10))")
    for k in range(1, 8):
        conex.Execute("insert into t values (?, ?)", [k, "v%d" % k])
    affected = tessela.Ref(0)
    conex.Execute("update t set v = v where k > ?", 2, tessela.ABSENT, affected)
    assert affected.value == 5
    rs = c.RunSQL("select k, v from t order by k", 1, 3)  # keyset, optimistic
    rs.PageSize = 3
    assert rs.PageCount == 3
    rs.AbsolutePage = 2
    assert rs.Fields("k").Value == 4
    rs.MovePrevious()
    assert (rs.AbsolutePosition, rs.AbsolutePage) == (3, 1)
    assert rs.GetRows(2, tessela.ABSENT, ["v", "k"]) == [["v3", "v4"], [3, 4]]
    assert rs.GetString(2, 1, ",", ";", "-") == "5,v5;"
    rs.Delete()
    assert list(c.RunSQL("select count(*) as n from t")) == [{"n": 6}]
    with pytest.raises(tessela.Error) as e:
        rs.Fields("k").Value
    assert e.value.number == -2147217885
    errors = conex.Errors
    assert errors.Count == 1
    assert errors.Item(0).Number == -2147217885
    assert errors.Item(0).Source == "Tessela.Recordset"


def test_a_grid_is_filtered_sorted_edited_offline_and_saved_in_one_batch():
    c = open_conn()
    conex = c.conex
    conex.Execute("create table t (k integer primary key, v varchar(10), n real)")
    for k in range(1, 7):
        conex.Execute("insert into t values (?, ?, ?)", [k, "v%d" % k, k * 10])
    rs = c.RunSQL("select k, v, n from t order by k", 3, 4, 3)  # static, batch, client-side
    rs.Filter = "n >= 20 AND v LIKE 'v*'"
    rs.Sort = "n DESC"
    assert [row["k"] for row in rs] == [6, 5, 4, 3, 2]
    rs.ActiveConnection = None
    assert rs.ActiveConnection is None
    rs.Find("k = 4", 0, 1, 1)
    rs.Fields("v").Value = "quatro"
    rs.Find("k = 3", 0, 1, 1)
    rs.Fields("v").Value = "três"
    rs.MoveFirst()
    rs.Delete()
    conex.Execute("update t set v = 'outro' where k = 3")
    rs.ActiveConnection = conex
    with pytest.raises(tessela.Error) as e:
        rs.UpdateBatch()
    assert e.value.number == -2147217864
    rs.Filter = 5  # the rows the batch could not save
    assert rs.RecordCount == 1
    v = rs.Fields("v")
    assert (rs.Fields("k").Value, rs.Status) == (3, 2 | 0x800)
    assert (v.Value, v.OriginalValue, v.UnderlyingValue) == ("três", "v3", "outro")
    rs.CancelBatch()
    rs.Close()
    saved = c.RunSQL("select k, v from t where k in (3, 4, 6) order by k")
    assert list(saved) == [{"k": 3, "v": "outro"}, {"k": 4, "v": "quatro"}]
