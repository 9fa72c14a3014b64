# Add-mode merge of two JSON documents.
#
#     jq -S --tab --slurpfile delta DELTA -f merge.jq SOURCE > OUTPUT
#
# Objects are merged member by member and recursively; an array in the source meeting an array
# in the delta is merged element by element, matching elements (objects) by their "name":
# source elements keep their place and take the delta's changes, delta elements with a new name
# are appended in delta order, and of several elements with one name the last one counts (in the
# place of the first). A delta member the source lacks is added; any other value replaces the
# source's. -S sorts the keys, --tab indents with tabs.
#
# Objects keep the order in which their keys were first set, so an object keyed by "name" serves
# as the ordered index of an array. Updates are written `.[k] = (.[k] | f)`: `.[k] |= f` copies
# the whole enclosing object on every update in this jq version.

def index_by_name:
  reduce .[] as $e ({};
    if ($e | type) != "object" or ($e.name | type) != "string" then error("array element without a string name")
    else .[$e.name] = $e
    end);

def merge_into($delta):
  if type == "object" then
    if ($delta | type) != "object" then error("type mismatch")
    else
      reduce ($delta | keys_unsorted[]) as $k (.;
        if (.[$k] | type) == "object" or (.[$k] | type) == "array" then .[$k] = (.[$k] | merge_into($delta[$k]))
        else .[$k] = $delta[$k]
        end)
    end
  elif type == "array" then
    if ($delta | type) != "array" then error("not an array")
    else [index_by_name | merge_into($delta | index_by_name) | .[]]
    end
  else $delta
  end;

merge_into($delta[0])
