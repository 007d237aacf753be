@echo off
rem The demo's "program": it tells where it is installed and what it read.
echo Quolvera Demo is installed in %~dp0
type "%~dp0settings.ini"
