#!/usr/bin/env python3
"""The log catalogue check on small trees made for it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "log_catalogue.py")

TABLES = {
    "1033": {4274: "SERVICE:{CZRService::OnEvent}", 4280: "SERVICE:{CZRService::OnEvent} Fin",
             4232: "SERVICE:{CZRService::SendConnected} Name = %s IPAddr=%s",
             4288: "SERVICE:{CZRService::ConnectSession}[E%08x] Connection Not Found",
             4590: "SERVICE: Retry time %d s cannot be used; %*d s is used", 5090: "SCAPP: %s edition %s"},
    "1041": {4274: "SERVICE:{CZRService::OnEvent}", 4280: "SERVICE:{CZRService::OnEvent} \u5b8c\u4e86",
             4232: "SERVICE:{CZRService::SendConnected} \u540d\u524d = %s IP=%s",
             4288: "SERVICE:{CZRService::ConnectSession}[E%08x] \u898b\u3064\u304b\u308a\u307e\u305b\u3093",
             4590: "SERVICE: %d s / %*d s", 5090: "SCAPP: %s %s"},
}

CATALOGUE = """
inline constexpr LogId<> kLogOnEvent{4274};
inline constexpr LogId<> kLogOnEventFin{4280};
inline constexpr LogId<LogText, LogText> kLogSendConnected{4232};
inline constexpr LogId<LogInt> kLogConnectionNotFound{4288};
inline constexpr LogId<LogInt, LogInt, LogInt> kLogRetryTime{4590};
"""


def run(files, tables=None):
    with tempfile.TemporaryDirectory() as root:
        for lang, table in (tables or TABLES).items():
            os.makedirs(os.path.join(root, "res", lang))
            with open(os.path.join(root, "res", lang, "qvres.dll"), "w", encoding="utf-8") as f:
                f.write("QVRES 1\n# a table\n" + "".join(f"{k}\t{v}\n" for k, v in table.items()))
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def with_table_text(lang, number, text):
    tables = {k: dict(v) for k, v in TABLES.items()}
    tables[lang][number] = text
    return tables


class LogCatalogueTest(unittest.TestCase):
    def test_a_catalogue_that_matches_both_tables_passes(self):
        code, out = run({"service/service_log_ids.h": CATALOGUE})
        self.assertEqual(code, 0, out)
        self.assertIn("5 catalogued log entries", out)

    def test_one_id_under_two_names_is_found(self):
        # The pipe writer once closed its entries with the service's OnEvent "Fin" id.
        code, out = run({"service/service_log_ids.h": CATALOGUE,
                         "service/writer_log_ids.h": "inline constexpr LogId<> kLogWriterFin{4280};"})
        self.assertEqual(code, 1)
        self.assertIn("id 4280 has 2 names", out)

    def test_an_id_missing_from_one_table_is_found(self):
        tables = {k: dict(v) for k, v in TABLES.items()}
        del tables["1041"][4288]
        code, out = run({"service/service_log_ids.h": CATALOGUE}, tables)
        self.assertEqual(code, 1)
        self.assertIn("id 4288", out)
        self.assertIn("no text in res/1041", out)

    def test_conversions_that_differ_from_the_kinds_are_found(self):
        cases = [("1041", 4232, "%s only", "takes ['LogText']"),
                 ("1033", 4288, "[E%s] Connection Not Found", "takes ['LogText']"),
                 ("1041", 4280, "Fin %p", "takes ['LogPtr']"),
                 ("1041", 4590, "%d s / %d s", "takes ['LogInt', 'LogInt']"),
                 ("1033", 4274, "OnEvent %q", "takes None")]
        for lang, number, text, expected in cases:
            with self.subTest(text=text):
                code, out = run({"service/service_log_ids.h": CATALOGUE}, with_table_text(lang, number, text))
                self.assertEqual(code, 1)
                self.assertIn(f"id {number}", out)
                self.assertIn(expected, out)

    def test_a_plain_log_constant_in_a_catalogued_folder_is_found(self):
        code, out = run({"service/service_log_ids.h": CATALOGUE,
                         "service/core/zr_pipe_writer.cpp": "constexpr uint32_t kLogWriterFin = 4280;\n"})
        self.assertEqual(code, 1)
        self.assertIn("kLogWriterFin = 4280 belongs in the catalogue", out)

    def test_a_number_in_place_of_a_name_is_found(self):
        code, out = run({"service/service_log_ids.h": CATALOGUE,
                         "service/core/a.cpp": "void F() {\n    DebugLogInfoId(g_pServiceLog, 256, 4280);\n}\n"})
        self.assertEqual(code, 1)
        self.assertIn("service/core/a.cpp:2: the number 4280", out)

    def test_plain_constants_outside_a_catalogue_are_held_to_their_texts_argument_count(self):
        header = "inline constexpr uint32_t MSG_SCAPP_EDITION = 5090;\n"
        good = 'LogInfoId(&log_, LOG_CAT_CLIENT, MSG_SCAPP_EDITION, Name(a, b), "x, y");\n'
        code, out = run({"app/sca_resources.h": header, "app/a.cpp": good})
        self.assertEqual(code, 0, out)
        short = "LogInfoId(&log_, LOG_CAT_CLIENT, MSG_SCAPP_EDITION, kName);\n"
        code, out = run({"app/sca_resources.h": header, "app/a.cpp": short})
        self.assertEqual(code, 1)
        self.assertIn("app/a.cpp:1: MSG_SCAPP_EDITION (5090) is given 1 arguments", out)


if __name__ == "__main__":
    unittest.main()
