<#
.SYNOPSIS
Starts the Quillbarrow Printer Connector at logon, or stops doing so.

.DESCRIPTION
-Install creates (or replaces) a shortcut in the current user's Startup folder to the
quillbarrow-launcher.exe that stands beside this script. The launcher then starts the connector
without a console window each time this user logs on. -Remove deletes that shortcut. Neither
needs administrator rights. (The installer does the same through its logon entry.)

.EXAMPLE
powershell -ExecutionPolicy Bypass -File .\startup-shortcut.ps1 -Install

.EXAMPLE
powershell -ExecutionPolicy Bypass -File .\startup-shortcut.ps1 -Remove
#>
[CmdletBinding(DefaultParameterSetName = 'Install')]
param(
    [Parameter(Mandatory = $true, ParameterSetName = 'Install')]
    [switch] $Install,

    [Parameter(Mandatory = $true, ParameterSetName = 'Remove')]
    [switch] $Remove
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

$startup = [Environment]::GetFolderPath('Startup')
$shortcut = Join-Path $startup 'Quillbarrow Printer Connector.lnk'

if ($Remove) {
    if (Test-Path -LiteralPath $shortcut) {
        Remove-Item -LiteralPath $shortcut
        Write-Output "Removed $shortcut"
    } else {
        Write-Output "Nothing to remove: $shortcut does not exist"
    }
    exit 0
}

$folder = $PSScriptRoot
$launcher = Join-Path $folder 'quillbarrow-launcher.exe'
foreach ($program in @($launcher, (Join-Path $folder 'quillbarrow-connector.exe'))) {
    if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {
        throw "$(Split-Path -Leaf $program) not found beside this script (looked in $folder)"
    }
}

if (-not (Test-Path -LiteralPath $startup)) {
    New-Item -ItemType Directory -Path $startup | Out-Null
}

$shell = New-Object -ComObject WScript.Shell
$link = $shell.CreateShortcut($shortcut)
$link.TargetPath = $launcher
$link.WorkingDirectory = $folder
$link.Description = 'Quillbarrow Printer Connector'
$link.Save()

Write-Output "Created $shortcut"
Write-Output "It starts the connector in $folder at each logon. Run with -Remove to undo."
