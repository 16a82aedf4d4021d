#!/bin/sh
# Bad usage (an unknown formula) exits with status 2.
"$1" calc --formula nada; test $? -eq 2
