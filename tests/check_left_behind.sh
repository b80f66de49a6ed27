#!/bin/sh
# Run after every other test: lists what the run left in its temporary folder, and fails if
# anything is there. The folder goes either way, so that the next run starts clean.
folder="$1"
left=$(find "$folder" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
rm -rf "$folder"
if [ -n "$left" ]; then
  echo "the test run left these behind in $folder:"
  echo "$left"
  echo "each test must remove what it makes, also when it fails"
  exit 1
fi
echo "nothing left behind in $folder"
