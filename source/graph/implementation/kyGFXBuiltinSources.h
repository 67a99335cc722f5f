/*
 * Holds shader source as string constants that the program assembles into vertex, geometry and
 * fragment programs; nothing is computed here. Pieces without a main, such as kLodFade,
 * kPhongSurface, kBillboardFade and kBasis, have to come ahead of the code that calls them,
 * because GLSL wants a function declared before its use. For billboards, a vertex program fades
 * one point and passes it on in object space, a geometry program turns it into textured quads, and
 * a fragment program colours them. The stages are tied together by the names and types of their
 * varyings, so a change to one has to be repeated in its partners.
 */
#ifndef KYGFXBUILTINSOURCES_H
#define KYGFXBUILTINSOURCES_H

// The GLSL texts of the built-in programs (kyInitializeGFXProgramManagers).
// Geometry programs are written once as a body over a few macros and get
// one of two heads: the GL_EXT_geometry_shader4 form (GLSL 1.20) and the
// core form (GLSL 1.50 compatibility), into which the GLSL manager writes
// its layout lines.

namespace kyGFXBuiltinSources {

// --- Pieces shared by several texts ---------------------------------------

/// The distance fade of the level-of-detail band (near, near fade, far, far
/// fade) for a squared distance d.
constexpr const char* kLodFade = R"(
float kyLodFade(float d, vec4 band)
{
    float nearIn = band.x - band.y;
    float farOut = band.z + band.w;
    if (d < nearIn * nearIn)
        return 0.0;
    if (d < band.x * band.x)
        return 1.0 - (band.x * band.x - d) / (band.x * band.x - nearIn * nearIn);
    if (d >= farOut * farOut)
        return 0.0;
    if (d > band.z * band.z)
        return 1.0 - (d - band.z * band.z) / (farOut * farOut - band.z * band.z);
    return 1.0;
}
)";

/// The surface position and normal of the Phong fragment programs.
constexpr const char* kPhongSurface = R"(
varying vec3 kyPosition;
varying vec3 kyNormal;
varying vec3 kyTangent;
uniform bool ky_EnabledLight;
uniform bool ky_EnabledLights[8];

vec3 kyBump(vec3 n, vec3 bump)
{
    vec3 b = normalize(2.0 * bump - 1.0);
    vec3 t = normalize(kyTangent);
    vec3 bitangent = cross(t, n);
    return normalize(b.z * n + b.x * t + b.y * bitangent);
}

bool kyHasTangent()
{
    return kyTangent.x > 0.0 || kyTangent.y > 0.0 || kyTangent.z > 0.0;
}

/// Direction to light i from p.
vec3 kyLightDirection(int i, vec3 p, bool positional)
{
    vec4 position = gl_LightSource[i].position;
    if (positional || position.w != 0.0)
        return normalize(position.xyz - p);
    return normalize(position.xyz);
}

/// Attenuation by the distance D from the eye.
float kyAttenuation(int i, float D)
{
    return gl_LightSource[i].constantAttenuation + gl_LightSource[i].linearAttenuation * D +
           gl_LightSource[i].quadraticAttenuation * D * D;
}
)";

// --- Vertex programs --------------------------------------------------------

/// The eye vector and the alpha factor of the edge fade.
constexpr const char* kAlphaNormalVP = R"(
uniform int useAlphaDirection;
attribute vec3 alphaDirection;

void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    vec3 eye = (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz - gl_Vertex.xyz;
    vec3 reference = useAlphaDirection != 0 ? alphaDirection : gl_Normal;
    float d = dot(normalize(eye), reference);
    gl_FrontColor = vec4(gl_Color.rgb, gl_Color.a * 2.0 * d * d);
}
)";

// Needs kLodFade ahead of it for kyLodFade. The distance is measured squared in eye space, while
// the viewing angle is taken in object space, where gl_Normal lives and is expected to have unit
// length. With lodValues (10, 2, 50, 10) the fade is 0 below d = 64, rises to 1 at 100, holds up
// to 2500 and falls to 0 at 3600; d = 82 gives 1 - 18 / 36 = 0.5. Squaring f makes both sides of a
// face fade alike, and the factor 2 brings the edge fade to 1 at 45 degrees, where f * f is 0.5.
constexpr const char* kAlphaNormalLodVP = R"(
uniform int useLod;
uniform float invScaleMag;
uniform float invLodFactorMag;
uniform float maxHalfDist;
attribute vec4 lodValues;

void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    vec3 eyePosition = (gl_ModelViewMatrix * gl_Vertex).xyz;
    float d = dot(eyePosition, eyePosition) * invScaleMag * invLodFactorMag;
    float a = useLod != 0 ? kyLodFade(d, lodValues) : 1.0;
    vec3 eye = (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz - gl_Vertex.xyz;
    float f = dot(normalize(eye), gl_Normal);
    gl_FrontColor = vec4(gl_Color.rgb, gl_Color.a * 2.0 * a * f * f);
}
)";

// Position, normal and tangent are handed over in eye space, where the fragment programs have the
// eye at the origin and read the light positions. The normal is made unit length here at each
// vertex, so interpolation shortens it between vertices whose normals differ; the fragment
// programs use that loss to push the surface point outwards. Halfway between two normals at 90
// degrees the length is about 0.707, which moves the point by about 0.293 along the normal. The
// dot(t, t) test is needed because normalizing a zero vector is undefined in GLSL, and
// kyHasTangent relies on a clean zero.
constexpr const char* kPhongVP = R"(
attribute vec3 ky_Tangent;
varying vec3 kyPosition;
varying vec3 kyNormal;
varying vec3 kyTangent;

void main()
{
    vec4 p = gl_ModelViewMatrix * gl_Vertex;
    kyPosition = p.xyz / p.w;
    kyNormal = normalize(gl_NormalMatrix * gl_Normal);
    vec3 t = gl_NormalMatrix * ky_Tangent;
    // Without tangents the attribute is 0: no bump (a zero tangent).
    kyTangent = dot(t, t) > 0.0 ? normalize(t) : vec3(0.0);
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
)";

// Unlike kPhongVP this takes neither texture coordinates nor tangents from the mesh. The
// coordinates come from the object-space position, so a vertex at (3, 0, 5) gets (3, -5) and the
// texture keeps its scale however the surface is divided into triangles. The tangent is the
// object's x axis, the direction in which s grows. It has to stay unparallel to the normal, since
// kyBump builds its third axis from their cross product. The coordinates stay in object units
// here; kWaterFP does the division for the normal map itself.
constexpr const char* kWaterVP = R"(
varying vec3 kyPosition;
varying vec3 kyNormal;
varying vec3 kyTangent;

void main()
{
    vec4 p = gl_ModelViewMatrix * gl_Vertex;
    kyPosition = p.xyz / p.w;
    kyNormal = normalize(gl_NormalMatrix * gl_Normal);
    kyTangent = normalize(gl_NormalMatrix * vec3(1.0, 0.0, 0.0));
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = vec4(gl_Vertex.x, -gl_Vertex.z, 1.0, 1.0);
    gl_Position = ftransform();
}
)";

// --- Fragment programs ------------------------------------------------------

constexpr const char* kPhongFP = R"(
uniform sampler2D baseMap;
uniform sampler2D normalMap;
uniform sampler2D specMap;
uniform sampler2D shadowMap;
uniform float shadowMapWidth;
uniform float shadowMapHeight;
uniform mat4 shadowMapTransform;
uniform int useSoftShadow;
uniform mat4 ky_MainInvertedTransform;
uniform bool ky_DepthRender;


vec4 kyShadowPosition(vec3 p)
{
    vec4 s = shadowMapTransform * ky_MainInvertedTransform * vec4(p, 1.0);
    return vec4(s.xyz * 0.5 / s.w + 0.5, 1.0);
}

/// Depth of the shadow map at texel offset (i, j) from s at level l.
float kyShadowDepth(vec4 s, float i, float j, float l)
{
    float step = pow(2.0, l);
    vec2 texel = vec2(step / shadowMapWidth, step / shadowMapHeight);
    return texture2D(shadowMap, s.xy + vec2(i, j) * texel, l).r;
}

float kyShadowFilter(vec4 s, float reference, int size, float l)
{
    float lit = 0.0;
    for (int i = -size; i <= size; ++i)
        for (int j = -size; j <= size; ++j)
            if (kyShadowDepth(s, float(i), float(j), l) > reference)
                lit += 1.0;
    float side = float(2 * size + 1);
    return lit / (side * side);
}

float kyBlockerRadius(vec4 s, int size, float l)
{
    float reference = clamp(s.z, 0.0, 1.0) * 0.99;
    float sum = 0.0;
    float count = 0.0;
    float d = kyShadowDepth(s, 0.0, 0.0, l);
    if (d < reference) { sum += d; count += 1.0; }
    if (size != 0) {
        float f = float(size);
        for (int i = -size; i <= size; ++i) {
            d = kyShadowDepth(s, float(i), -f, l);
            if (d < reference) { sum += d; count += 1.0; }
            d = kyShadowDepth(s, float(i), f, l);
            if (d < reference) { sum += d; count += 1.0; }
        }
        for (int j = -size + 1; j <= size - 1; ++j) {
            d = kyShadowDepth(s, -f, float(j), l);
            if (d < reference) { sum += d; count += 1.0; }
            d = kyShadowDepth(s, f, float(j), l);
            if (d < reference) { sum += d; count += 1.0; }
        }
    }
    if (count == 0.0)
        return 0.0;
    float average = sum / count;
    return max((reference - average) / average, 0.0001);
}

float kyShadow(vec3 p)
{
    vec4 s = kyShadowPosition(p);
    float reference = clamp(s.z, 0.0, 1.0) * 0.997;
    float r = 0.0;
    if (useSoftShadow != 0) {
        r = kyBlockerRadius(s, 2, 3.0);
        if (r != 0.0) {
            r = kyBlockerRadius(s, 20, 0.0);
            if (r == 0.0)
                r = kyBlockerRadius(s, 10, 0.0);
            if (r == 0.0)
                r = kyBlockerRadius(s, 5, 0.0);
        }
    }
    // The filter grows with the blocker distance; 32 texels each way at most
    // keep one fragment's work bounded.
    int size = int(clamp(floor(60.0 * r), 1.0, 32.0));
    return kyShadowFilter(s, reference, size, 0.0);
}

void main()
{
    vec4 c = gl_Color * texture2D(baseMap, gl_TexCoord[0].st);
    if (!ky_EnabledLight || ky_DepthRender) {
        gl_FragColor = c;
        return;
    }
    vec3 n = normalize(kyNormal);
    vec3 p = kyPosition + (1.0 - length(kyNormal)) * n;
    if (kyHasTangent())
        n = kyBump(n, texture2D(normalMap, gl_TexCoord[0].st).rgb);
    float s = texture2D(specMap, gl_TexCoord[0].st).r;
    float D = length(p);
    vec4 sum = gl_FrontLightModelProduct.sceneColor * c;
    float shadow = -1.0;
    for (int i = 0; i < 8; ++i) {
        if (!ky_EnabledLights[i])
            continue;
        vec3 L = kyLightDirection(i, p, false);
        vec3 E = normalize(-p);
        vec3 R = normalize(-reflect(L, n));
        vec4 ambient = gl_FrontLightProduct[i].ambient * c;
        vec4 diffuse = gl_FrontLightProduct[i].diffuse * max(dot(n, L), 0.0) * c;
        vec4 specular = gl_FrontLightProduct[i].specular * pow(max(dot(R, E), 0.0), gl_FrontMaterial.shininess);
        vec4 ds = diffuse + specular * s;
        if (ds.r > 0.0 || ds.g > 0.0 || ds.b > 0.0 || ds.a > 0.0) {
            if (shadow < 0.0)
                shadow = kyShadow(p);
            ds *= shadow;
        }
        sum += clamp((ambient + ds) / kyAttenuation(i, D), 0.0, 1.0);
    }
    gl_FragColor = vec4(sum.rgb, c.a);
}
)";

// Needs kPhongSurface ahead of it for the varyings, the light switches and the light functions. It
// leaves out the normal map, specular map and shadow of kPhongFP, and takes abs() where that
// program takes max(..., 0.0), so a face is lit from both sides: dot(n, L) = -0.6 gives a diffuse
// weight of 0.6 here and 0 there. Each light's share is clamped to 0..1 before it is added, so one
// strong light cannot add more than 1 to a channel, though the sum of several can still exceed it.
// The output alpha is that of the textured colour, untouched by lighting.
constexpr const char* kSimplePhongFP = R"(
uniform sampler2D baseMap;

void main()
{
    vec4 c = gl_Color * texture2D(baseMap, gl_TexCoord[0].st);
    if (!ky_EnabledLight) {
        gl_FragColor = c;
        return;
    }
    vec3 n = normalize(kyNormal);
    vec3 p = kyPosition + (1.0 - length(kyNormal)) * n;
    float D = length(p);
    vec4 sum = gl_FrontLightModelProduct.sceneColor * c;
    for (int i = 0; i < 8; ++i) {
        if (!ky_EnabledLights[i])
            continue;
        vec3 L = kyLightDirection(i, p, false);
        vec3 E = normalize(-p);
        vec3 R = normalize(-reflect(L, n));
        vec4 ambient = gl_FrontLightProduct[i].ambient * c;
        vec4 diffuse = gl_FrontLightProduct[i].diffuse * abs(dot(n, L)) * c;
        vec4 specular = gl_FrontLightProduct[i].specular * pow(abs(dot(R, E)), gl_FrontMaterial.shininess);
        sum += clamp((ambient + diffuse + specular) / kyAttenuation(i, D), 0.0, 1.0);
    }
    gl_FragColor = vec4(sum.rgb, c.a);
}
)";

// Uses only the built-in colour and first texture coordinate and declares no varyings of its own,
// so it needs no shared piece ahead of it and fits any vertex stage that fills gl_FrontColor and
// gl_TexCoord[0]. It does not fit behind the billboard geometry programs, which deliver their
// results in kyColour and kyTexCoord instead.
constexpr const char* kFallbackFP = R"(
uniform sampler2D baseMap;

void main()
{
    gl_FragColor = gl_Color * texture2D(baseMap, gl_TexCoord[0].st);
}
)";

// Needs kPhongSurface ahead of it. The texture coordinates are object units from kWaterVP, so the
// division by 1000 stretches the normal map over 1000 units while the base map repeats once per
// unit: (2500, -400) reads the normal map at (2.5, -0.4). Passing true to kyLightDirection makes
// each light count as a point at its position.xyz, even when w is 0, so the direction changes
// across the surface. The alpha written is that of the light sum, not c.a as in the Phong
// programs, so ambient, diffuse and specular alpha all affect how opaque the water looks.
constexpr const char* kWaterFP = R"(
uniform sampler2D baseMap;
uniform sampler2D normalMap;
uniform sampler2D specMap;
uniform float angle;
uniform float speed;
uniform float ky_RenderTime;

void main()
{
    vec3 n = normalize(kyNormal);
    vec3 p = kyPosition + (1.0 - length(kyNormal)) * n;
    if (kyHasTangent())
        n = kyBump(n, texture2D(normalMap, gl_TexCoord[0].st / 1000.0).rgb);
    vec4 c = gl_Color * texture2D(baseMap, gl_TexCoord[0].st);
    if (!ky_EnabledLight) {
        gl_FragColor = c;
        return;
    }
    float D = length(p);
    vec4 sum = gl_FrontLightModelProduct.sceneColor * c;
    for (int i = 0; i < 8; ++i) {
        if (!ky_EnabledLights[i])
            continue;
        vec3 L = kyLightDirection(i, p, true);
        vec3 E = normalize(-p);
        vec3 R = normalize(-reflect(L, n));
        vec4 ambient = gl_FrontLightProduct[i].ambient * c;
        vec4 diffuse = gl_FrontLightProduct[i].diffuse * max(dot(n, L), 0.0) * c;
        vec4 specular = gl_FrontLightProduct[i].specular * pow(max(dot(R, E), 0.0), gl_FrontMaterial.shininess);
        sum += clamp((ambient + diffuse + specular) / kyAttenuation(i, D), 0.0, 1.0);
    }
    gl_FragColor = sum;
}
)";

/// Crossboards and cross volumes: the view factor scales the alpha.
constexpr const char* kViewFactorFP = R"(
uniform sampler2D baseMap;
varying vec4 kyColour;
varying vec2 kyTexCoord;
varying float kyViewFactor;

void main()
{
    vec4 colour = vec4(kyColour.rgb, kyColour.a * kyViewFactor) * texture2D(baseMap, kyTexCoord);
    if (colour.a == 0.0)
        discard;
    gl_FragColor = colour;
}
)";

// Partner of kFaceboardGP, whose kyColour and kyTexCoord it reads. There is no view factor in the
// product, since that geometry program passes a constant 1.0 for it. Discarding matters beyond
// colour: a blended fragment of alpha 0 would be invisible but could still write depth and hide
// what is drawn behind it later. The test is for exactly 0, so a faint texel of alpha 0.01 is
// still drawn.
constexpr const char* kFaceboardFP = R"(
uniform sampler2D baseMap;
varying vec4 kyColour;
varying vec2 kyTexCoord;

void main()
{
    vec4 colour = kyColour * texture2D(baseMap, kyTexCoord);
    if (colour.a == 0.0)
        discard;
    gl_FragColor = colour;
}
)";

// --- Billboards: vertex programs -------------------------------------------

/// The uniforms of the distance fade and the half-alpha limit.
constexpr const char* kBillboardFade = R"(
uniform float invScaleMag;
uniform float invLodFactorMag;
uniform float lodNear;
uniform float lodNearFade;
uniform float lodFar;
uniform float lodFarFade;
uniform float maxHalfDist;
uniform float ky_HalfAlphaStage;

/// Alpha after the half-alpha limit of the third pass.
float kyHalfAlpha(float alpha, float d)
{
    float m2 = maxHalfDist * maxHalfDist;
    if (ky_HalfAlphaStage == 3.0 && maxHalfDist > 0.0 && d > m2)
        alpha -= (d - m2) / (1.21 * m2);
    return max(alpha, 0.0);
}
)";

// Needs kLodFade and kBillboardFade ahead of it. The camera looks along -z, so z is the depth in
// front of it, and a near value of 0 or less turns culling off. With near 1, width 1, depth 10 and
// |x| 12, wx is 12 - 10 = 2; at a width factor of 1.5 a radius of 1 is culled (1.5 < 2) and a
// radius of 2 is kept. Culling only sets alpha to 0, on which kCrossboardGP emits nothing.
// Dividing d by size * size lets larger boards stay visible further: size 2 at distance 20 fades
// like size 1 at 10. Size must therefore not be 0.
constexpr const char* kCrossboardVP = R"(
uniform int useColors;
uniform vec4 baseColor;
uniform float maxScale;
uniform float ky_CameraNear;
uniform float ky_CameraFar;
uniform float ky_PerspCamWidth;
uniform float ky_PerspCamHeight;
uniform float ky_PerspCamWidthFact;
uniform float ky_PerspCamHeightFact;
attribute vec4 objectData;
varying vec4 kyObjectData;
varying float kyAlpha;
varying vec4 kyVertexColour;

bool kyCulled(vec3 e, float size)
{
    float z = -e.z;
    float radius = size * maxScale;
    if (z + radius < ky_CameraNear || z - radius > ky_CameraFar)
        return true;
    float wx = ky_CameraNear * abs(e.x) - ky_PerspCamWidth * z;
    if (wx >= 0.0 && radius * ky_PerspCamWidthFact < wx)
        return true;
    float wy = ky_CameraNear * abs(e.y) - ky_PerspCamHeight * z;
    if (wy >= 0.0 && radius * ky_PerspCamHeightFact < wy)
        return true;
    return false;
}

void main()
{
    float size = objectData.x;
    vec3 e = (gl_ModelViewMatrix * gl_Vertex).xyz;
    float alpha = 1.0;
    if (ky_CameraNear > 0.0 && kyCulled(e, size))
        alpha = 0.0;
    float d = dot(e, e) * invScaleMag * invLodFactorMag / (size * size);
    alpha *= kyLodFade(d, vec4(lodNear, lodNearFade, lodFar, lodFarFade));
    alpha = kyHalfAlpha(alpha, d);
    kyObjectData = objectData;
    kyAlpha = alpha;
    if (useColors != 0)
        kyVertexColour = vec4(gl_Color.rgb * baseColor.rgb, alpha * gl_Color.a * baseColor.a);
    else
        kyVertexColour = vec4(baseColor.rgb, alpha * baseColor.a);
    gl_Position = gl_Vertex;
}
)";

/// Cross volumes and faceboards: the fade (the band from "lodValues" when
/// "useLod" is set), the half-alpha limit and the per-object brightness.
constexpr const char* kVolumeVP = R"(
uniform bool useLod;
attribute vec4 objectData;
attribute vec4 lodValues;
varying vec4 kyObjectData;
varying float kyAlpha;
varying vec4 kyVertexColour;

void main()
{
    vec3 e = (gl_ModelViewMatrix * gl_Vertex).xyz;
    float d = dot(e, e) * invScaleMag * invLodFactorMag;
    float alpha = KY_VOLUME_FADE;
    alpha = kyHalfAlpha(alpha, d);
    kyObjectData = objectData;
    kyAlpha = alpha;
    float bright = 0.9 + 0.1 * sin(10000.0 * (gl_Vertex.x + gl_Vertex.y + gl_Vertex.z));
    kyVertexColour = vec4(gl_Color.rgb * bright, gl_Color.a * alpha);
    gl_Position = gl_Vertex;
}
)";

// --- Billboards: geometry programs -----------------------------------------

constexpr const char* kGeometryHeadExt = R"(#version 120
#extension GL_EXT_geometry_shader4 : enable
#define KY_IN_POSITION gl_PositionIn[0]
#define KY_IN_COLOR kyVertexColour[0]
#define KY_GS_IN varying in
#define KY_GS_OUT varying out
)";

// The version directive has to come before everything but comments and white space, so this head
// goes first and its text starts right after the opening parenthesis. The compatibility profile is
// required because the bodies still read built-in matrices such as gl_ModelViewProjectionMatrix,
// which core GLSL 1.50 lacks. Inputs arrive through gl_in here instead of gl_PositionIn, and the
// varyings are plain in and out. Both heads must define the same set of macros, so a macro added
// to one for use in a body has to be added to the other too.
constexpr const char* kGeometryHeadCore = R"(#version 150 compatibility
#define KY_IN_POSITION gl_in[0].gl_Position
#define KY_IN_COLOR kyVertexColour[0]
#define KY_GS_IN in
#define KY_GS_OUT out
)";

/// The object basis of the billboards from size, heading, pitch and roll.
constexpr const char* kBasis = R"(
void kyBasis(float size, float h, float p, float r, out vec3 X, out vec3 Y, out vec3 Z)
{
    float ch = cos(h), sh = sin(h), cp = cos(p), sp = sin(p), cr = cos(r), sr = sin(r);
    X = size * vec3(ch * cr + sh * sp * sr, cp * sr, ch * sp * sr - sh * cr);
    Y = size * vec3(sh * sp * cr - ch * sr, cp * cr, sh * sr + ch * sp * cr);
    Z = size * vec3(sh * cp, -sp, ch * cp);
}

vec3 kyCameraPosition()
{
    return (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
}

void kyEmit(vec3 corner, vec2 st, vec4 colour, float m)
{
    gl_Position = gl_ModelViewProjectionMatrix * vec4(corner, 1.0);
    kyColour = colour;
    kyTexCoord = st;
    kyViewFactor = m;
    EmitVertex();
}

/// One quad spanning -a0 A - b0 B to +a1 A + b1 B around centre, texture
/// rectangle t (lower-left s, t, upper-right s, t); the two upper vertices
/// move in clip-space x by sway.
void kyQuad(vec3 centre, vec3 A, vec3 B, vec4 scale, vec4 t, vec4 colour, float m, float sway)
{
    vec3 c0 = centre - scale.x * A - scale.y * B;
    vec3 c1 = centre + scale.z * A - scale.y * B;
    vec3 c2 = centre - scale.x * A + scale.w * B;
    vec3 c3 = centre + scale.z * A + scale.w * B;
    kyEmit(c0, t.xy, colour, m);
    kyEmit(c1, t.zy, colour, m);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(c2, 1.0);
    gl_Position.x += sway;
    kyColour = colour;
    kyTexCoord = t.xw;
    kyViewFactor = m;
    EmitVertex();
    gl_Position = gl_ModelViewProjectionMatrix * vec4(c3, 1.0);
    gl_Position.x += sway;
    kyColour = colour;
    kyTexCoord = t.zw;
    kyViewFactor = m;
    EmitVertex();
    EndPrimitive();
}

float kyViewFactorOf(vec3 e, vec3 normal)
{
    float d = dot(e, normalize(normal));
    return 2.0 * d * d;
}
)";

// Emits up to three crossed quads, 12 vertices in all, and none when the vertex program left alpha
// at 0. KY_BASIS stands below the outputs because kyEmit in kBasis assigns them. X, Y and Z
// already carry the size, so a scale of 1 spans one size each way and offset is measured in sizes.
// The view factor is 2 * cos * cos, so m >= 0.5 means the quad is seen within 60 degrees of its
// normal; stage 2 drops the others. Looking straight along Z gives m = 2 for the first quad and 0
// for the other two, so stage 2 draws just one.
constexpr const char* kCrossboardGP = R"(
KY_GS_IN vec4 kyObjectData[];
KY_GS_IN float kyAlpha[];
KY_GS_IN vec4 kyVertexColour[];
KY_GS_OUT vec4 kyColour;
KY_GS_OUT vec2 kyTexCoord;
KY_GS_OUT float kyViewFactor;
uniform vec3 offset;
uniform float ky_HalfAlphaStage;
KY_BASIS

void main()
{
    if (kyAlpha[0] <= 0.0)
        return;
    vec4 data = kyObjectData[0];
    vec3 X, Y, Z;
    kyBasis(data.x, data.y, data.z, data.w, X, Y, Z);
    vec3 P = KY_IN_POSITION.xyz;
    vec4 colour = KY_IN_COLOR;
    vec3 e = normalize(kyCameraPosition() - (P + offset.x * X + offset.y * Y + offset.z * Z));
    bool second = ky_HalfAlphaStage == 2.0;
    // X-Y quad (normal Z): the upper left quarter.
    float m = kyViewFactorOf(e, Z);
    if (!second || m >= 0.5)
        kyQuad(P + offset.z * Z, X, Y, vec4(1.0), vec4(0.0, 0.5, 0.5, 1.0), colour, m, 0.0);
    // Y-Z quad (normal X): the lower left quarter, s along Z.
    m = kyViewFactorOf(e, X);
    if (!second || m >= 0.5)
        kyQuad(P + offset.x * X, Z, Y, vec4(1.0), vec4(0.0, 0.0, 0.5, 0.5), colour, m, 0.0);
    // X-Z quad (normal Y): the lower right quarter, t along Z.
    m = kyViewFactorOf(e, Y);
    if (!second || m >= 0.5)
        kyQuad(P + offset.y * Y, X, Z, vec4(1.0), vec4(0.5, 0.0, 1.0, 0.5), colour, m, 0.0);
}
)";

// One run draws slice number index of each of the three quad stacks, at most 12 vertices. texData
// has room for 16 slices of 24 floats, so index must stay within 0..15; each quad takes 8 floats,
// a texture rectangle and then its four extents. For index 2 and q = 1, base is 48 + 8 = 56. An
// all-zero extent marks an empty quad and is skipped. push places the slices along the normal from
// +1 at index 0 through 0 at index 8 to -0.875 at index 15. The sway is added before the
// perspective divide, so distant objects move less on screen.
constexpr const char* kCrossvolumeGP = R"(
KY_GS_IN vec4 kyObjectData[];
KY_GS_IN float kyAlpha[];
KY_GS_IN vec4 kyVertexColour[];
KY_GS_OUT vec4 kyColour;
KY_GS_OUT vec2 kyTexCoord;
KY_GS_OUT float kyViewFactor;
uniform int index;
uniform float texData[384];
uniform int useWind;
uniform float windSpeed;
uniform float windStrength;
uniform float ky_RenderTime;
uniform float ky_HalfAlphaStage;
KY_BASIS

void main()
{
    if (kyAlpha[0] <= 0.0)
        return;
    vec4 data = kyObjectData[0];
    vec3 X, Y, Z;
    kyBasis(data.x, data.y, data.z, data.w, X, Y, Z);
    vec3 P = KY_IN_POSITION.xyz;
    vec4 colour = KY_IN_COLOR;
    vec3 e = normalize(kyCameraPosition() - P);
    bool second = ky_HalfAlphaStage == 2.0;
    float push = 1.0 - float(index) / 8.0;
    float sway = 0.0;
    if (useWind != 0) {
        float T = ky_RenderTime;
        sway = windStrength * cos(windSpeed * (T + P.x)) * cos(windSpeed * (1.2 * T + P.y)) *
               cos(windSpeed * (1.3 * T + P.z));
    }
    vec3 normals[3];
    normals[0] = Z;
    normals[1] = X;
    normals[2] = Y;
    vec3 across[3];
    across[0] = X;
    across[1] = Z;
    across[2] = X;
    vec3 up[3];
    up[0] = Y;
    up[1] = Y;
    up[2] = Z;
    for (int q = 0; q < 3; ++q) {
        int base = index * 24 + q * 8;
        vec4 t = vec4(texData[base], texData[base + 1], texData[base + 2], texData[base + 3]);
        vec4 scale = vec4(texData[base + 4], texData[base + 5], texData[base + 6], texData[base + 7]);
        if (scale == vec4(0.0))
            continue;
        float m = kyViewFactorOf(e, normals[q]);
        if (second && m < 0.5)
            continue;
        kyQuad(P + push * normals[q], across[q], up[q], scale, t, colour, m, sway);
    }
}
)";

// objectData.x packs two values: the size in thousandsths times 100, plus an aspect that must stay
// below 100. 250001.5 unpacks to size 2.5 and aspect about 1.5; with scale 2 the board is 5 wide
// and 7.5 high. P is the middle of the lower edge, so the board stands on its point. kyBasis gets
// size 1 because the size is applied to across and up afterwards. Wind turns heading and roll, in
// radians, rather than shifting vertices. In kyBoardVertex, kyEmit has to come last: EmitVertex
// records the outputs as they are and leaves them undefined afterwards.
constexpr const char* kFaceboardGP = R"(
KY_GS_IN vec4 kyObjectData[];
KY_GS_IN float kyAlpha[];
KY_GS_IN vec4 kyVertexColour[];
KY_GS_OUT vec4 kyColour;
KY_GS_OUT vec2 kyTexCoord;
KY_GS_OUT float kyViewFactor;
KY_GS_OUT vec3 kyPosition;
KY_GS_OUT vec3 kyNormal;
KY_GS_OUT vec3 kyTangent;
uniform float scale;
uniform int useWind;
uniform float windSpeed;
uniform float windStrength;
uniform float ky_RenderTime;
KY_BASIS

void kyBoardVertex(vec3 corner, vec2 st, vec4 colour, vec3 normal, vec3 tangent)
{
    vec4 e = gl_ModelViewMatrix * vec4(corner, 1.0);
    kyPosition = e.xyz / e.w;
    kyNormal = normalize(gl_NormalMatrix * normal);
    kyTangent = normalize(gl_NormalMatrix * tangent);
    kyEmit(corner, st, colour, 1.0);
}

void main()
{
    if (kyAlpha[0] <= 0.0)
        return;
    vec3 P = KY_IN_POSITION.xyz;
    vec4 colour = KY_IN_COLOR;
    float v = kyObjectData[0].x;
    float aspect = fract(v / 100.0) * 100.0;
    float size = floor(v / 100.0) / 1000.0;
    float h = kyObjectData[0].y;
    float r = kyObjectData[0].w;
    if (useWind != 0) {
        float T = ky_RenderTime;
        float S = windSpeed;
        h += windStrength * cos(S * (T + P.x)) * cos(S * (1.2 * T + P.y)) * cos(S * (1.3 * T + P.z));
        r += windStrength * cos(S * (T + P.x)) * cos(S * (1.3 * T + P.y)) * cos(S * (1.4 * T + P.z));
    }
    vec3 X, Y, Z;
    kyBasis(1.0, h, kyObjectData[0].z, r, X, Y, Z);
    vec3 across = 0.5 * scale * size * X;
    vec3 up = scale * aspect * size * Y;
    kyBoardVertex(P - across, vec2(0.0, 0.0), colour, Z, X);
    kyBoardVertex(P + across, vec2(1.0, 0.0), colour, Z, X);
    kyBoardVertex(P - across + up, vec2(0.0, 1.0), colour, Z, X);
    kyBoardVertex(P + across + up, vec2(1.0, 1.0), colour, Z, X);
    EndPrimitive();
}
)";

} // namespace kyGFXBuiltinSources

#endif
