# songtool play stopped with ctrl+z, continued in the background (bg), then its terminal closed:
#   play_background.py SONGTOOL SONG
# The player runs on in the background, never stopping itself by touching the terminal there,
# and ends once the terminal has gone. An interactive bash on a pseudo-terminal does the job
# control, as a user's shell does.
import os
import pty
import select
import sys
import time

tool, song = sys.argv[1], sys.argv[2]
shell, terminal = pty.fork()
if shell == 0:
    os.environ.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="capture.raw", PS1="$ ")
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])


def type_in(text, wait):
    os.write(terminal, text.encode())
    end = time.time() + wait
    while time.time() < end:
        if select.select([terminal], [], [], 0.05)[0]:
            try:
                os.read(terminal, 65536)
            except OSError:
                break


def state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def fail(why, pid=None):
    if pid:
        os.kill(pid, 9)
    print("FAIL: " + why)
    sys.exit(1)


type_in("%s play %s --loop\n" % (tool, song), 1.5)  # in the foreground: the terminal is raw
with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
    children = f.read().split()
if len(children) != 1:
    fail("the player did not start")
player = int(children[0])
type_in("\x1a", 1.0)  # ctrl+z
if state(player) != "T":
    fail("ctrl+z did not stop the player (%s)" % state(player), player)
type_in("bg\n", 1.0)
if state(player) == "T":
    fail("continued in the background, the player stopped itself again", player)
os.close(terminal)
end = time.time() + 10
while time.time() < end and state(player) not in ("gone", "Z"):
    time.sleep(0.1)
if state(player) not in ("gone", "Z"):
    fail("the player did not end when its terminal went away (%s)" % state(player), player)
os.waitpid(shell, 0)
print("ok")
