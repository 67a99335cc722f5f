#ifndef KYCROSSVOLUMETEXTUREDATA_H
#define KYCROSSVOLUMETEXTUREDATA_H

/// Where one slice of a cross-volume pass takes its texture from and how far
/// it reaches: the texture rectangle's lower-left and upper-right corners,
/// then the extents toward the slice's negative and positive axes in object
/// sizes. Eight packed floats, the form the table is stored and uploaded in.
struct kyCrossVolumeTextureData
{
    float texture_offset_lowleft_s = 0.0f;
    float texture_offset_lowleft_t = 0.0f;
    float texture_offset_topright_s = 0.0f;
    float texture_offset_topright_t = 0.0f;
    float base_scale_lowleft_s = 0.0f;
    float base_scale_lowleft_t = 0.0f;
    float base_scale_topright_s = 0.0f;
    float base_scale_topright_t = 0.0f;

    float* values() { return &texture_offset_lowleft_s; }
    const float* values() const { return &texture_offset_lowleft_s; }
};

static_assert(sizeof(kyCrossVolumeTextureData) == 8 * sizeof(float), "a texture record is eight packed floats");

#endif
