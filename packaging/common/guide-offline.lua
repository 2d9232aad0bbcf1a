-- A pandoc filter for the guide as it ships: one HTML file that a user opens from the
-- package, with no network and none of the source tree beside it. pandoc embeds the
-- pictures itself (--self-contained); this filter takes care of the rest:
--   - a link to a file of the tree (the CSV numbers behind a picture) carries that file
--     as a data: URI, offered as a download under its own name;
--   - a link to a folder, to a file that is not there, or to the web keeps its text
--     and loses the link (the web address stays readable after the text);
--   - the guide's HTML comments (the keys of its measured numbers, the markers of its
--     generated tables) are dropped.
-- Links inside the guide (#section) stay as they are.

local base = pandoc.path.directory(PANDOC_STATE.input_files[1] or ".")

local mime_types = {
    csv = "text/csv;charset=utf-8",
    txt = "text/plain;charset=utf-8",
    png = "image/png",
}

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function base64(data)
    local out = {}
    for i = 1, #data, 3 do
        local a, b, c = data:byte(i, i + 2)
        local n = a * 65536 + (b or 0) * 256 + (c or 0)
        local chars = {}
        for k = 1, 4 do
            local index = (n >> (6 * (4 - k))) & 63
            chars[k] = alphabet:sub(index + 1, index + 1)
        end
        if not b then chars[3] = "=" end
        if not c then chars[4] = "=" end
        out[#out + 1] = table.concat(chars)
    end
    return table.concat(out)
end

local function read_file(path)
    local file = io.open(path, "rb")
    if not file then return nil end
    local data = file:read("a")
    file:close()
    return data
end

function Link(link)
    local target = link.target
    if target:sub(1, 1) == "#" then
        return link
    end
    if target:match("^https?:") or target:match("^mailto:") then
        local text = pandoc.utils.stringify(link.content)
        if text == target then
            return link.content
        end
        local kept = link.content
        kept:insert(pandoc.Str(" (" .. target .. ")"))
        return kept
    end
    local path = pandoc.path.normalize(pandoc.path.join({ base, target }))
    local extension = target:match("%.([%w]+)$")
    local data = extension and mime_types[extension:lower()] and read_file(path)
    if not data then
        return link.content
    end
    link.target = "data:" .. mime_types[extension:lower()] .. ";base64," .. base64(data)
    link.attributes["download"] = pandoc.path.filename(target)
    return link
end

local function is_comment(raw)
    return raw.format == "html" and raw.text:match("^%s*<!%-%-.*%-%->%s*$") ~= nil
end

function RawInline(raw)
    if is_comment(raw) then return {} end
end

function RawBlock(raw)
    if is_comment(raw) then return {} end
end
