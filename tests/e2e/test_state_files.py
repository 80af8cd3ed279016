"""State files that are not small regular files: start-up refuses them at once with one line
and reaches its page, in the real window."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, StandInTest, pixel_colours, screenshot, wait_until  # noqa: E402

SHOTS = os.path.join(os.environ.get("QB_BINARY_DIR", "build"), "e2e-screenshots")


def fifo(path):
    os.mkfifo(path, 0o600)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def directory(path):
    os.mkdir(path)


def three_hundred_megabytes(path):
    # Sparse: no disk or time to make it.
    with open(path, "wb") as f:
        f.write(b"[")
        f.truncate(300_000_000)


class OddFoldersFile(StandInTest):
    def test_start_up_reaches_the_home_page_with_one_warning(self):
        for plant in (fifo, link_to_dev_zero, directory, three_hundred_megabytes):
            with self.subTest(plant.__name__):
                self.app = App(self.standin)
                self.app.plant_session(self.standin)
                folders = os.path.join(self.app.data_dir, "folders.json")
                plant(folders)
                self.app.start()
                self.app.wait_log("[nav] allow app://localhost/welcome.html")
                # The home page asked for its list: the folder list was read and the page runs.
                wait_until(lambda: self.standin.requests("GET", "/en/document/recent"), what="the library request")
                warnings = [line for line in self.app.log().splitlines() if "[folders] could not read" in line]
                self.assertEqual(len(warnings), 1, self.app.log())
                self.assertIn(f"[folders] could not read {folders}: ", warnings[0])
                if plant is fifo:
                    os.makedirs(SHOTS, exist_ok=True)
                    shot = os.path.join(SHOTS, "state-files-fifo-home.png")
                    # Painted: more than the blank view's few colours.
                    wait_until(lambda: len(pixel_colours(screenshot(shot), "1280x800+0+40")) > 20, interval=0.5,
                               what="the home page painted")
                self.app.stop()
                self.app = None
                self.standin.control("reset")


if __name__ == "__main__":
    unittest.main(verbosity=2)
