set +x
if [ -n "${VORLIX_STATE_IN-}" ] && [ -f "${VORLIX_STATE_IN}" ]; then
  snap=$(command cat "${VORLIX_STATE_IN}")
  builtin eval -- "$snap" 2>/dev/null || true
elif [ -n "${VORLIX_SHELL_RESTORE-}" ]; then
  builtin eval -- "$VORLIX_SHELL_RESTORE" 2>/dev/null || true
fi
builtin eval "$1"
COMMAND_EXIT_CODE=$?
{
  pwd -P 2>/dev/null || pwd
  printf '\000'
  (export -p 2>/dev/null || typeset -xp 2>/dev/null) | command grep -viE '_proxy=|IDE_AGENT_|VORLIX_SHELL_|VORLIX_STATE_IN=|VORLIX_STATE_OUT=' || true
} > "${VORLIX_STATE_OUT}" 2>/dev/null || true
builtin exit $COMMAND_EXIT_CODE
