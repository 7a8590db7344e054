import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))


@pytest.fixture
def schema_db(tmp_path):
    """A SQLite file with the schema, made by the tool (TESSELA_TOOL, else build/tessela)."""
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.environ.get("TESSELA_TOOL") or os.path.join(here, "..", "..", "..", "build", "tessela")
    path = str(tmp_path / "python.db")
    cs = "Provider=SQLite;Data Source=" + path
    subprocess.run([tool, "schema", "--db", cs], check=True, capture_output=True)
    return cs
