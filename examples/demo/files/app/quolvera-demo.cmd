@echo off
rem The demo's "program": it tells where it is installed and what it read,
rem and leaves a note and a log of its own, which the uninstaller removes.
echo Quolvera Demo is installed in %~dp0
type "%~dp0settings.ini"
echo %DATE% %TIME% > "%~dp0last-run.txt"
if not exist "%~dp0..\logs" mkdir "%~dp0..\logs"
echo started >> "%~dp0..\logs\demo.log"
