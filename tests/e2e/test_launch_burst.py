"""A burst of second launches, each handing over a PDF, while the window runs under the usual
limit of 1,024 open descriptors: the PDFs join one queue, so the window starts one upload at a
time and opens the newest, instead of an upload and an editor page for each."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import APP, App, StandInTest, wait_until, write_pdf  # noqa: E402

LAUNCHES = 200
FIRST = "00000000-0000-4000-8000-000000000001"


def open_files_limit(pid):
    """(soft, hard) of the process's open-files limit."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no open-files limit in /proc")


class LaunchBurst(StandInTest):
    def uploads(self):
        return self.standin.requests("POST", "/en/document/upload")

    def test_200_launches_at_once_under_1024_descriptors_each_end_0_and_the_window_opens_the_newest(self):
        self.app = App(self.standin)
        self.app.plant_session(self.standin)
        # Soft and hard alike: nothing can be raised, the queue alone must hold.
        self.app.prefix = ["prlimit", "--nofile=1024", "--"]
        self.app.start()
        self.app.wait_log("[nav] allow app://localhost/welcome.html")
        self.assertEqual(open_files_limit(self.app.proc.pid), (1024, 1024))
        # The first upload answers only once every launch has ended: all the others arrive
        # while it is in flight.
        self.standin.respond("POST", "/en/document/upload", once=True, hold=True, json={"uuid": FIRST})

        folder = os.path.join(self.app.home, "burst")
        os.makedirs(folder)
        pdfs = [write_pdf(os.path.join(folder, f"launch {i}.pdf"), f"launch {i}") for i in range(LAUNCHES)]
        launches = [subprocess.Popen([APP, pdf], env=self.app.env, cwd=self.app.home, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL) for pdf in pdfs]
        codes = [p.wait(timeout=240) for p in launches]
        self.assertEqual(codes, [0] * LAUNCHES)
        self.assertIsNone(self.app.proc.poll(), "the window died:\n" + self.app.log()[-3000:])
        wait_until(self.uploads, what="the first upload")
        self.assertEqual(len(self.uploads()), 1, "one upload at a time")

        self.standin.release()
        opening = f"[nav] opening editor at {self.standin.editor}/en/"
        self.app.wait_log(opening)
        newest = self.app.log().split(opening, 1)[1].split()[0]
        wait_until(lambda: self.standin.requests("GET", f"/en/{newest}", origin="editor"), what="the editor page")
        self.assertIsNone(self.app.proc.poll())
        # The first upload was overtaken while it ran (unless every launch came before it
        # started): the window went straight to the newest, and nothing else was sent.
        uploads = self.uploads()
        self.assertIn(len(uploads), (1, 2))
        self.assertEqual(self.app.log().count(opening), 1)
        self.assertIn(b"launch ", uploads[-1]["body"].encode("latin-1", "replace"))
        self.assertLess(len(os.listdir(f"/proc/{self.app.proc.pid}/fd")), 1024)

    def test_the_soft_limit_of_open_files_is_raised_to_the_hard_limit(self):
        self.app = App(self.standin)
        self.app.prefix = ["prlimit", "--nofile=512:4096", "--"]
        self.app.start()
        self.app.wait_log("[nav] allow app://localhost/login.html")
        self.assertEqual(open_files_limit(self.app.proc.pid), (4096, 4096))


if __name__ == "__main__":
    unittest.main(verbosity=2)
