# Sourced by the scripts that a newcomer runs first (run.sh, test.sh), so that they work in a
# bare environment (env -i) too. Without PATH, cmake cannot find its own modules and the tests
# cannot find the programs that they run; without HOME, nothing knows where the caches are. Both
# then come from the system: its usual PATH, and the home folder of the user's passwd entry.
if ! printenv PATH >/dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
if [ -z "${HOME:-}" ]; then
  HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
  export HOME
fi
