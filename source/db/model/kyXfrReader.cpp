/*
 * Checks xfr scene text against a grammar held as one string constant, leaving the matching itself
 * to the inherited parser engine. The constructor hands over the rules and binds the function
 * names they use to parser methods. The start rule wants the version first, then optional
 * background lines, then one queue holding one unit; entities, key sequences, key frames, models
 * and structs nest inside that. Sections defined through the body rule, such as Camera or Leaf,
 * are checked only for balanced braces. The version method is called back from the middle of the
 * version rule and can stop the whole evaluation.
 */
#include "kyXfrReader.h"

#include "kyString.h"

namespace {

// The xfr grammar: one rule a line, the start rule first. The rules are the
// format's definition; the engine takes any run of white space as one blank.
const char s_xfrGrammar[] =
    "xfr ::= fWS* version global_commands* sequence ;\n"
    "version ::= 'Version' fWS+ $ fNum fEvalVersion fWS*;\n"
    "global_commands ::= background;\n"
    "background ::= 'Background' fWS+ int_set_3 fWS*;\n"
    "sequence ::= 'Queue' fWS+ dstring fWS* '{' fWS* sequence_commands '}' fWS*;\n"
    "sequence_commands ::= frames? unit;\n"
    "unit ::= 'Unit' fWS+ dstring fWS* '{' fWS* unit_commands '}' fWS*;\n"
    "unit_commands ::= frames? unit_time? anim_cam? active? entity*;\n"
    "unit_time ::= 'Time' fWS+ fNum fWS* ',' fWS* fNum fWS*;\n"
    "anim_cam ::= 'Animate_Camera' fWS+ bool fWS*;\n"
    "active ::= 'Active' fWS+ bool fWS*;\n"
    "frames ::= 'Frames' fWS+ fInt fWS*;\n"
    "entity ::= 'Entity' fWS+ dstring fWS* '{' fWS* entity_commands* '}' fWS*;\n"
    "entity_commands ::= keyseq;\n"
    "keyseq ::= 'KeySequence' fWS+ dstring fWS* '{' fWS* keyseq_commands* '}' fWS*;\n"
    "keyseq_commands ::= frames|keyframe;\n"
    "keyframe ::= 'KeyFrame' fWS+ '{' fWS* keyframe_commands* '}' fWS*;\n"
    "keyframe_commands ::= name|keyframe_time|model;\n"
    "keyframe_time ::= 'Time' fWS+ fNum fWS*;\n"
    "name ::= 'Name' fWS+ dstring fWS*;\n"
    "model ::= 'Model' fWS+ '{' fWS* model_commands* '}' fWS*;\n"
    "model_commands ::= struct;\n"
    "struct ::= 'Struct' fWS+ '{' fWS* struct_commands* '}' fWS*;\n"
    "struct_commands ::= name|export_groupname|cullradius|cullpos|photodir|photomode|photo| existence|structmut|transform|primitive|camera|accessinfo|children| struct_primitive|group|hide|quant|quantisation|recursion;\n"
    "struct_primitive ::= phiball|leaf|horn|tree|revo|hydra|wreath|ffd|hyperpatch;\n"
    "export_groupname ::= 'Export_GroupName' fWS+ dstring fWS*;\n"
    "cullradius ::= 'CullRadius' fWS+ vec3 fWS*;\n"
    "cullpos ::= 'CullPos' fWS+ vec3 fWS* ',' fWS* vec3 fWS* ',' fWS* vec3 fWS*;\n"
    "photodir ::= 'Photo_Dir' fWS+ [XYZ] fWS*;\n"
    "photomode ::= 'Photo_Mode' fWS+ ('Vector') fWS*;\n"
    "photo ::= 'Photo' fWS+ vec3 fWS*;\n"
    "recursion ::= 'Recursion' fWS+ fNum fWS*;\n"
    "quant ::= 'Quant' fWS+ fNum fWS*;\n"
    "quantisation ::= 'Quantisation' fWS+ fNum fWS*;\n"
    "existence ::= 'Existence' fWS+ fNum fWS* ',' fWS* fNum fWS* ',' fWS* dstring fWS* ',' fWS* fNum fWS* ',' fWS* fNum fWS*;\n"
    "structmut ::= 'Struct_Mut_Info' fWS* body fWS*;\n"
    "transform ::= 'Transform' fWS* '{' fWS* transform_commands* '}' fWS*;\n"
    "transform_commands ::= scale|rotation|translation;\n"
    "scale ::= 'Scale' fWS+ vec3 fWS* ',' fWS* vec3 fWS* ',' fWS* vec3 fWS*;\n"
    "translation ::= 'Translation' fWS+ vec3 fWS* ',' fWS* vec3 fWS* ',' fWS* vec3 fWS*;\n"
    "rotation ::= 'Rotation' fWS+ vec3 fWS* ',' fWS* vec3 fWS* ',' fWS* vec3 fWS*;\n"
    "primitive ::= 'Primitive' fWS* '{' fWS* primitive_commands* '}' fWS*;\n"
    "primitive_commands ::= type|points|separator|deformable|torusminor|resolution|displace| tex_file|tex_mode|tex_scale_s|tex_scale_t|tex_shift_s|tex_shift_t| tex_speed|alpha|color_select|attr_center|attr_strength|attr_mode| transform|new_alpha_def|use_color_spline|gfx_color|simp_tri| tex_handler|use_gfx_color|profil;\n"
    "new_alpha_def ::= 'NewAlphaDef' fWS+;\n"
    "use_gfx_color ::= 'Use_GFXColor' fWS+;\n"
    "simp_tri ::= 'Simple_Triangulation' fWS+;\n"
    "gfx_color ::= 'GFXColor' fWS* '{' fWS* gfx_color_commands* '}' fWS*;\n"
    "gfx_color_commands ::= ambient|diffuse|specular|emission|gfx_alpha;\n"
    "ambient ::= 'AMBIENT' fWS+ num_set_3 fWS*;\n"
    "diffuse ::= 'DIFFUSE' fWS+ num_set_3 fWS*;\n"
    "specular ::= 'SPECULAR' fWS+ num_set_3 fWS*;\n"
    "emission ::= 'EMISSION' fWS+ num_set_3 fWS*;\n"
    "gfx_alpha ::= 'ALPHA' fWS+ fNum fWS*;\n"
    "profil ::= 'Profil' fWS* body fWS*;\n"
    "type ::= 'Type' fWS+ dstring fWS*;\n"
    "points ::= 'Points' fWS+ fInt fWS*;\n"
    "separator ::= 'Separator' fWS+ bool fWS*;\n"
    "use_color_spline ::= 'Use_Color_Spline' fWS+ bool fWS*;\n"
    "deformable ::= 'Deformable' fWS+ bool fWS*;\n"
    "torusminor ::= 'TorusMinor' fWS+ vec3 fWS*;\n"
    "resolution ::= 'Resolution' fWS+ fNum fWS*;\n"
    "displace ::= 'Displace' fWS+ fNum fWS* ',' fWS* fNum fWS* ',' fWS* dstring fWS* ',' fWS* fNum fWS* ',' fWS* fNum fWS*;\n"
    "color ::= 'Color' fWS+ dstring fWS*;\n"
    "texture ::= 'Texture' fWS+ dstring fWS*;\n"
    "tex_file ::= 'Texture_File' fWS+ dstring fWS*;\n"
    "tex_mode ::= 'Texture_Mode' fWS+ ('TG_NONE') fWS*;\n"
    "tex_scale_s ::= 'Texture_ScaleS' fWS+ vec3 fWS*;\n"
    "tex_scale_t ::= 'Texture_ScaleT' fWS+ vec3 fWS*;\n"
    "tex_shift_s ::= 'Texture_ShiftS' fWS+ vec3 fWS*;\n"
    "tex_shift_t ::= 'Texture_ShiftT' fWS+ vec3 fWS*;\n"
    "tex_speed ::= 'Texture_Speed' fWS+ vec3 fWS*;\n"
    "tex_handler ::= 'Texture_Handler' fWS+ fInt fWS*;\n"
    "color_select ::= 'Color_Select' fWS+ vec3 fWS*;\n"
    "alpha ::= 'Alpha' fWS+ vec3 fWS*;\n"
    "attr_center ::= 'Attractor_Center' fWS+ fNum fWS*;\n"
    "attr_strength ::= 'Attractor_Strength' fWS+ vec3 fWS*;\n"
    "attr_mode ::= 'Attractor_Mode' fWS+ fInt fWS*;\n"
    "camera ::= 'Camera' fWS* body fWS*;\n"
    "accessinfo ::= 'AccessInfo' fWS* body fWS*;\n"
    "phiball ::= 'PhiBall' fWS* body fWS*;\n"
    "leaf ::= 'Leaf' fWS* body fWS*;\n"
    "revo ::= 'Revo' fWS* body fWS*;\n"
    "hydra ::= 'Hydra' fWS* body fWS*;\n"
    "wreath ::= 'Wreath' fWS* body fWS*;\n"
    "horn ::= 'Horn' fWS* body fWS*;\n"
    "ffd ::= 'FFD' fWS* body fWS*;\n"
    "hyperpatch ::= 'HyperPatch' fWS* body fWS*;\n"
    "group ::= 'Group' fWS*;\n"
    "hide ::= 'Hide' fWS*;\n"
    "children ::= 'Children' fWS* '{' fWS* (dstring fWS*)* '}' fWS*;\n"
    "tree ::= 'Tree' fWS* body fWS*;\n"
    "body ::= '{' body_part* '}' ;\n"
    "body_part ::= [^{}]+ | body;\n"
    "dstring ::= '\"' [^\"]* '\"';\n"
    "int_set_3 ::= fInt fWS* ',' fWS* fInt fWS* ',' fWS* fInt;\n"
    "num_set_3 ::= fNum fWS* ',' fWS* fNum fWS* ',' fWS* fNum;\n"
    "vec3 ::= '{' fWS* fNum fWS* ',' fWS* fNum fWS* ',' fWS* fNum fWS* '}';\n"
    "bool ::= ('TRUE'|'FALSE');\n";

} // namespace

// The nesting limit is set on body alone because it is the one rule that can reach itself, through
// body_part; the other blocks nest only as deep as the grammar spells out. A new recursive rule
// would need a limit of its own. The message spells out 256, so it must be changed together with
// MAX_BODY_DEPTH. A brace inside quotes counts towards the depth too, as body_part knows nothing
// of strings.
kyXfrReader::kyXfrReader()
{
    // sizeof counts the literal's closing zero, hence the 1 taken off. The length is passed as an
    // unsigned short, so the grammar must stay within 65,535 bytes; beyond that the cast would
    // wrap and only part of the rules would be handed over.
    addRules(kyString(s_xfrGrammar, static_cast<unsigned short>(sizeof(s_xfrGrammar) - 1)));
    // The names must match the grammar's spelling exactly, since the text is the only link between
    // a rule and its function. These first three come from the base parser and match characters of
    // the input.
    registerFunction("fNum", &kyBasicParser::parseNumber);
    registerFunction("fInt", &kyBasicParser::parseInteger);
    // The rules add the repetition themselves: fWS+ where a blank is required, as after most
    // keywords, and fWS* where it may be absent, as around commas and braces.
    registerFunction("fWS", &kyBasicParser::parseAllWS);
    // Used in the version rule alone, directly after fNum, and matches no characters itself; it
    // only judges the number just read.
    registerFunction("fEvalVersion", &kyXfrReader::evalVersion);
    // A file of nested braces must not exhaust the stack. The innermost
    // body's text is also tried as a body of its own (every alternative is
    // evaluated), so one evaluation more than the levels allowed is under way.
    setRuleNestingLimit("body", MAX_BODY_DEPTH + 1, "Body blocks nested deeper than 256");
}

kyXfrReader::~kyXfrReader() = default;

kyParseResult kyXfrReader::evalVersion()
{
    const kyString number = getCapturedText();
    // Compares values, not spellings. The exact equality relies on real turning the digits 0.93
    // into the same double as the literal, so a different conversion or a float in between would
    // reject valid files.
    if (number.real('.') == 0.93)
        return KY_PARSE_OK;
    // The text is set before returning, so that it is in place when the error result ends the
    // evaluation. It quotes the number as the file wrote it, not the converted value.
    setError("Wrong version (%s)", number);
    return KY_PARSE_ERROR;
}

// Points to the same constant the constructor compiles, so the two cannot differ. The text is
// static: it stays valid for the whole run, needs no reader to exist, and must not be freed by the
// caller.
const char* kyXfrReader::getGrammarText()
{
    return s_xfrGrammar;
}
