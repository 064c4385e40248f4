Set-Item -LiteralPath 'Env:GREETING' -Value 'hi'

[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$OutputEncoding = [Console]::OutputEncoding
if (-not $env:PYTHONUTF8) { $env:PYTHONUTF8 = '1' }
if (-not $env:PYTHONIOENCODING) { $env:PYTHONIOENCODING = 'utf-8' }
Set-Location -LiteralPath '/work/it''s here'

Write-Output $env:GREETING
$COMMAND_EXIT_CODE = $LASTEXITCODE
if ($null -eq $COMMAND_EXIT_CODE) {
    if ($?) { $COMMAND_EXIT_CODE = 0 } else { $COMMAND_EXIT_CODE = 1 }
}

function Dump-VorlixShellState {
    param([string]$OutputFile)
    if (Test-Path -LiteralPath $OutputFile) { Remove-Item -LiteralPath $OutputFile -Force }
    New-Item -Path $OutputFile -ItemType File -Force | Out-Null
    Add-Content -LiteralPath $OutputFile -Value $PWD.Path -Encoding UTF8
    function ShouldPersistEnvVar([string]$Name) {
        if ($Name -eq 'IDE_AGENT_CONVERSATION_ID') { return $false }
        if ($Name -like 'IDE_AGENT_STORE*') { return $false }
        if ($Name -like '*IDE_AGENT_SANDBOX*') { return $false }
        if ($Name -like 'VORLIX_SHELL_*') { return $false }
        if ($Name -eq 'VORLIX_STATE_OUT') { return $false }
        return $true
    }
    Get-ChildItem Env: | Sort-Object Name | ForEach-Object {
        if (-not (ShouldPersistEnvVar -Name $_.Name)) { return }
        $encoded = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes([string]$_.Value))
        $line = 'Set-Item -LiteralPath ''Env:{0}'' -Value ([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String(''{1}'')))' -f $_.Name, $encoded
        Add-Content -LiteralPath $OutputFile -Value $line -Encoding UTF8
    }
    Get-Alias | Sort-Object Name | ForEach-Object {
        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::ReadOnly) { return }
        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::Constant) { return }
        if ($_.Options -band [System.Management.Automation.ScopedItemOptions]::AllScope) { return }
        $definition = [string]$_.Definition
        if ($definition.Contains([char]34) -or $definition.Contains([char]10) -or $definition.Contains([char]13)) { return }
        $line = 'Set-Alias -Name ''{0}'' -Value ''{1}''' -f $_.Name.Replace("'", "''"), $definition.Replace("'", "''")
        Add-Content -LiteralPath $OutputFile -Value $line -Encoding UTF8
    }
}
Dump-VorlixShellState -OutputFile '@STATE_OUT@'
exit $COMMAND_EXIT_CODE
