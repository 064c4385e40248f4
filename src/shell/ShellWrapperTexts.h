#pragma once

// The scripts that wrap an agent shell command so that its folder and exported variables
// carry into the next command. Kept line by line; tests compare them byte for byte.
namespace ShellWrapperTexts {

// POSIX wrapper; the command arrives as "$1". For plain sh every "builtin " is dropped:
// dash and busybox have no such command.
inline constexpr char posix[] =
    "set +x\n"
    "if [ -n \"${VORLIX_STATE_IN-}\" ] && [ -f \"${VORLIX_STATE_IN}\" ]; then\n"
    "  snap=$(command cat \"${VORLIX_STATE_IN}\")\n"
    "  builtin eval -- \"$snap\" 2>/dev/null || true\n"
    "elif [ -n \"${VORLIX_SHELL_RESTORE-}\" ]; then\n"
    "  builtin eval -- \"$VORLIX_SHELL_RESTORE\" 2>/dev/null || true\n"
    "fi\n"
    "builtin eval \"$1\"\n"
    "COMMAND_EXIT_CODE=$?\n"
    "{\n"
    "  pwd -P 2>/dev/null || pwd\n"
    "  printf '\\000'\n"
    "  (export -p 2>/dev/null || typeset -xp 2>/dev/null) | command grep -viE "
    "'_proxy=|IDE_AGENT_|VORLIX_SHELL_|VORLIX_STATE_IN=|VORLIX_STATE_OUT=' || true\n"
    "} > \"${VORLIX_STATE_OUT}\" 2>/dev/null || true\n"
    "builtin exit $COMMAND_EXIT_CODE\n";

// PowerShell: the prefix ends inside the quoted working folder.
inline constexpr char powerShellPrefix[] =
    "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false\n"
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
    "$OutputEncoding = [Console]::OutputEncoding\n"
    "if (-not $env:PYTHONUTF8) { $env:PYTHONUTF8 = '1' }\n"
    "if (-not $env:PYTHONIOENCODING) { $env:PYTHONIOENCODING = 'utf-8' }\n"
    "Set-Location -LiteralPath '";

// PowerShell: the suffix ends inside the quoted state file path. Alias lines quote their
// parts singly so a replayed definition is never expanded.
inline constexpr char powerShellSuffix[] =
    "$COMMAND_EXIT_CODE = $LASTEXITCODE\n"
    "if ($null -eq $COMMAND_EXIT_CODE) {\n"
    "    if ($?) { $COMMAND_EXIT_CODE = 0 } else { $COMMAND_EXIT_CODE = 1 }\n"
    "}\n"
    "\n"
    "function Dump-VorlixShellState {\n"
    "    param([string]$OutputFile)\n"
    "    if (Test-Path -LiteralPath $OutputFile) { Remove-Item -LiteralPath $OutputFile -Force }\n"
    "    New-Item -Path $OutputFile -ItemType File -Force | Out-Null\n"
    "    Add-Content -LiteralPath $OutputFile -Value $PWD.Path -Encoding UTF8\n"
    "    function ShouldPersistEnvVar([string]$Name) {\n"
    "        if ($Name -eq 'IDE_AGENT_CONVERSATION_ID') { return $false }\n"
    "        if ($Name -like 'IDE_AGENT_STORE*') { return $false }\n"
    "        if ($Name -like '*IDE_AGENT_SANDBOX*') { return $false }\n"
    "        if ($Name -like 'VORLIX_SHELL_*') { return $false }\n"
    "        if ($Name -eq 'VORLIX_STATE_OUT') { return $false }\n"
    "        return $true\n"
    "    }\n"
    "    Get-ChildItem Env: | Sort-Object Name | ForEach-Object {\n"
    "        if (-not (ShouldPersistEnvVar -Name $_.Name)) { return }\n"
    "        $encoded = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes([string]$_.Value))\n"
    "        $line = 'Set-Item -LiteralPath ''Env:{0}'' -Value "
    "([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String(''{1}'')))' -f $_.Name, $encoded\n"
    "        Add-Content -LiteralPath $OutputFile -Value $line -Encoding UTF8\n"
    "    }\n"
    "    Get-Alias | Sort-Object Name | ForEach-Object {\n"
    "        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::ReadOnly) { return }\n"
    "        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::Constant) { return }\n"
    "        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::AllScope) { return }\n"
    "        $definition = [string]$_.Definition\n"
    "        if ($definition.Contains([char]34) -or $definition.Contains([char]10) -or "
    "$definition.Contains([char]13)) { return }\n"
    "        $line = 'Set-Alias -Name ''{0}'' -Value ''{1}''' -f $_.Name.Replace(\"'\", \"''\"), "
    "$definition.Replace(\"'\", \"''\")\n"
    "        Add-Content -LiteralPath $OutputFile -Value $line -Encoding UTF8\n"
    "    }\n"
    "}\n"
    "Dump-VorlixShellState -OutputFile '";

} // namespace ShellWrapperTexts
